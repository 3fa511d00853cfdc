#include "rendering.h"

#include "base64.h"
#include "json_writer.h"
#include "protocol.h"
#include "terminal_text.h"

namespace vt {

std::string toolListing(std::string_view me, const std::optional<boost::json::object>& answer) {
  std::string out = "Usage: ";
  out += me;
  out += " <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n";
  const boost::json::object* result = answer ? objectMember(&*answer, "result") : nullptr;
  const boost::json::array* tools = result ? objectsMember(*result, "tools") : nullptr;
  if (tools == nullptr) return out;
  for (const auto& tool : *tools) {
    out += "  ";
    out += textMember(tool.get_object(), "name");
    out += "  ";
    out += textMember(tool.get_object(), "description");
    out += "\n\n";
  }
  return out;
}

Rendering renderAnswer(boost::json::object& answer) {
  Rendering rendering;
  boost::json::object* found = answer.contains("result") ? answer["result"].if_object() : nullptr;
  if (found != nullptr && objectsMember(*found, "content") != nullptr) {
    for (auto& element : (*found)["content"].get_array()) {
      auto& item = element.get_object();
      std::string_view type = textMember(item, "type");
      if (type == "text") {
        std::string line(textMember(item, "text"));
        line += '\n';
        rendering.output.emplace_back(std::move(line));
      } else if (type == "image") {
        auto data = item.find("data");
        if (data == item.end() || !data->value().is_string()) continue;
        // Decoded in place: a picture may be tens of megabytes.
        auto& text = data->value().get_string();
        std::string_view base64(text.data(), text.size());
        auto size = base64DecodedSize(base64);
        if (!size || !decodeBase64(base64, text.data())) continue;
        rendering.output.emplace_back(Picture{std::string_view(text.data(), *size)});
      }
    }
  }
  if (const auto* error = objectMember(&answer, "error")) {
    auto message = error->find("message");
    std::string line = message != error->end() && message->value().is_string()
                           ? std::string(message->value().get_string())
                           : std::string("Error");
    line += '\n';
    rendering.output.emplace_back(std::move(line));
    rendering.status = 1;
    return rendering;
  }
  rendering.status = found != nullptr && reportsError(*found) ? 1 : 0;
  return rendering;
}

std::string pictureSavedLine(std::string_view path) {
  std::string line = "Picture saved to ";
  line += echoedWord(path);
  line += "\n\n";
  return line;
}

Rendering renderJsonAnswer(const boost::json::object& answer, bool listing) {
  Rendering rendering;
  std::string line;
  if (const auto* error = objectMember(&answer, "error")) {
    line = R"({"error":)";
    appendJson(line, *error);
    line += '}';
    rendering.status = 1;
  } else {
    static const boost::json::object empty;
    const boost::json::object* result = objectMember(&answer, "result");
    appendJson(line, result != nullptr ? *result : empty);
    if (!listing && result != nullptr && reportsError(*result)) rendering.status = 1;
  }
  line += '\n';
  rendering.output.emplace_back(std::move(line));
  return rendering;
}

}  // namespace vt
