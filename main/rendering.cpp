#include "rendering.h"

#include "answer.h"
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
  // get_object() does not check the kind in release builds, so this loop relies on objectsMember
  // giving only arrays whose elements are objects.
  for (const auto& tool : *tools) {
    out += "  ";
    out += textMember(tool.get_object(), "name");
    out += "  ";
    out += textMember(tool.get_object(), "description");
    out += "\n\n";
  }
  return out;
}

Rendering renderAnswer(const boost::json::object& answer) {
  Rendering rendering;
  const boost::json::object* result = objectMember(&answer, "result");
  const boost::json::array* content = result ? objectsMember(*result, "content") : nullptr;
  // The index counts skipped items too: for a text, an item of another type and a picture, the
  // output is the text, then Picture{2}.
  for (std::size_t index = 0; content != nullptr && index < content->size(); ++index) {
    const auto& item = (*content)[index].get_object();
    if (textMember(item, "type") == "text") {
      std::string line(textMember(item, "text"));
      line += '\n';
      rendering.output.emplace_back(std::move(line));
    } else if (isPicture(item)) {
      rendering.output.emplace_back(Picture{index});
    }
  }
  // An error sets status 1 whatever isError says; a message that is missing or not a string
  // becomes "Error".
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
  rendering.status = result != nullptr && reportsError(*result) ? 1 : 0;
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
    // A named object lets the conditional below yield a reference; a temporary there would make it
    // copy the whole result.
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
