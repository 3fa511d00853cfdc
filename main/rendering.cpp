#include "rendering.h"

#include <algorithm>
#include <span>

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

namespace {

// The text of item `index`'s picture: where it lies in the line, or else in the answer.
std::span<char> pictureText(boost::json::object& item, std::size_t index,
                            PicturesInLine* pictures) {
  // The reader lists them in item order, once each: an answer of many items is not searched
  // once for each of them.
  if (pictures != nullptr) {
    auto left = std::lower_bound(
        pictures->texts.begin(), pictures->texts.end(), index,
        [](const TextInPlace& text, std::size_t wanted) { return text.item < wanted; });
    if (left != pictures->texts.end() && left->item == index) return left->text;
  }
  auto data = item.find("data");
  if (data == item.end() || !data->value().is_string()) return {};
  auto& text = data->value().get_string();
  return {text.data(), text.size()};
}

}  // namespace

Rendering renderAnswer(boost::json::object& answer, PicturesInLine* pictures) {
  Rendering rendering;
  boost::json::object* found = answer.contains("result") ? answer["result"].if_object() : nullptr;
  if (found != nullptr && objectsMember(*found, "content") != nullptr) {
    auto& content = (*found)["content"].get_array();
    for (std::size_t index = 0; index < content.size(); ++index) {
      auto& item = content[index].get_object();
      std::string_view type = textMember(item, "type");
      if (type == "text") {
        std::string line(textMember(item, "text"));
        line += '\n';
        rendering.output.emplace_back(std::move(line));
      } else if (type == "image") {
        // Decoded in place: a picture may be tens of megabytes.
        std::span<char> text = pictureText(item, index, pictures);
        if (text.data() == nullptr) continue;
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
