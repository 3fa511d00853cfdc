#include "help.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "environment.h"
#include "json_writer.h"
#include "protocol.h"
#include "terminal_text.h"
#include "words.h"

namespace vt {

namespace {

// Schemas nest without end in principle; past this depth a part is only "any".
constexpr int deepestSchema = 8;
// Columns wider than these are not padded: one long key must not push every line aside.
constexpr std::size_t widestKey = 24, widestDetails = 48;
// A key longer than this is shown by its start, and the keys a nested one sits in by their end:
// each nested line would otherwise repeat every key above it whole, and a schema of a few
// hundred kilobytes would print gigabytes.
constexpr std::size_t longestKeyShown = 32, longestPrefixShown = 48;
constexpr std::string_view shortened = "\u2026";

bool startsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Characters, not bytes, for lining up columns of UTF-8 text.
std::size_t widthOf(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), startsCharacter));
}

// `text` when it has at most `most` characters; else its first ones and the mark, `most` in all.
std::string keptHead(std::string_view text, std::size_t most) {
  if (widthOf(text) <= most) return std::string(text);
  std::size_t end = 0;
  for (std::size_t kept = 0; kept < most - 1; ++kept) {
    ++end;
    while (end < text.size() && !startsCharacter(text[end])) ++end;
  }
  return std::string(text.substr(0, end)) + std::string(shortened);
}

// `text` when it has at most `most` characters; else the mark and its last ones, `most` in all.
std::string keptTail(std::string_view text, std::size_t most) {
  if (widthOf(text) <= most) return std::string(text);
  std::size_t start = text.size();
  for (std::size_t kept = 0; kept < most - 1; ++kept) {
    --start;
    while (start > 0 && !startsCharacter(text[start])) --start;
  }
  return std::string(shortened) + std::string(text.substr(start));
}

void appendPadded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  for (std::size_t shown = widthOf(text); shown < width; ++shown) out += ' ';
}

// A text as one line: a line break and the blanks around it become one blank.
std::string oneLine(std::string_view text) {
  std::string line;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !line.empty()) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

// A value as a person types it after key=: a plain word as it is, anything else as JSON.
std::string valueWord(const boost::json::value& value) {
  if (const auto* text = value.if_string()) {
    std::string_view word = *text;
    if (!word.empty() && word.find_first_of(" ,;\"'\t\r\n") == std::string_view::npos &&
        !hasControl(word))
      return std::string(word);
  }
  std::string json;
  appendJson(json, value);
  return json;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += between;
    out += part;
  }
  return out;
}

std::optional<std::string> numberMember(const boost::json::object& schema, std::string_view key) {
  auto found = schema.find(key);
  if (found == schema.end() || !found->value().is_number()) return std::nullopt;
  return valueWord(found->value());
}

// "from 1 to 20", "at least 1", "at most 20" or nothing, from two bounds of `schema`.
std::string range(const boost::json::object& schema, std::string_view low, std::string_view high,
                  std::string_view unit = "") {
  auto least = numberMember(schema, low), most = numberMember(schema, high);
  std::string text;
  if (least && most)
    text = "from " + *least + " to " + *most;
  else if (least)
    text = "at least " + *least;
  else if (most)
    text = "at most " + *most;
  else
    return text;
  return " " + text + std::string(unit);
}

std::string typeOf(const boost::json::value& schema, int depth);

// A type inside another ("array of ..."): in parentheses when it has alternatives.
std::string innerType(const boost::json::value& schema, int depth) {
  std::string type = typeOf(schema, depth);
  return type.find(" or ") == std::string::npos ? type : "(" + type + ")";
}

// What a schema allows, in words: "string", "integer from 1 to 20", "array of (string or
// integer)", "always x", or "any" where it says nothing a person could use.
std::string typeOf(const boost::json::value& value, int depth) {
  const auto* schema = value.if_object();
  if (schema == nullptr || depth > deepestSchema) return "any";
  for (std::string_view alternatives : {"anyOf", "oneOf"}) {
    if (const auto* options = arrayMember(*schema, alternatives); options && !options->empty()) {
      // Each kind once, in the order of first mention, found at once: there may be hundreds of
      // thousands of options.
      std::vector<std::string> parts;
      std::unordered_set<std::string> seen;
      for (const auto& option : *options) {
        std::string part = typeOf(option, depth + 1);
        if (seen.insert(part).second) parts.push_back(std::move(part));
      }
      return joined(parts, " or ");
    }
  }
  if (auto constant = schema->find("const"); constant != schema->end())
    return "always " + valueWord(constant->value());
  std::vector<std::string> types;
  if (auto type = schema->find("type"); type != schema->end()) {
    if (type->value().is_string()) {
      types.emplace_back(type->value().get_string());
    } else if (const auto* list = type->value().if_array()) {
      for (const auto& name : *list)
        if (name.is_string()) types.emplace_back(name.get_string());
    }
  } else if (objectMember(schema, "properties") != nullptr) {
    types.emplace_back("object");
  }
  if (types.empty()) return "any";
  for (auto& type : types) {
    if (type == "array") {
      if (auto items = schema->find("items"); items != schema->end())
        type += " of " + innerType(items->value(), depth + 1);
      type += range(*schema, "minItems", "maxItems", " items");
    } else if (type == "number" || type == "integer") {
      type += range(*schema, "minimum", "maximum");
    }
  }
  return joined(types, " or ");
}

struct ArgumentLine {
  std::string key, details, description;
};

// The lines for the members of an object schema's `properties`, under `prefix` ("" at the
// top, "point." or "steps[]." below), and those of the objects nested in them.
void addArguments(std::vector<ArgumentLine>& lines, const boost::json::object& schema,
                  const std::string& prefix, std::optional<std::string_view> mainKey, int depth) {
  const boost::json::object* properties = objectMember(&schema, "properties");
  if (properties == nullptr || depth > deepestSchema) return;
  // Looked up once per member: a schema may list tens of thousands of both.
  std::unordered_set<std::string_view> required;
  if (const boost::json::array* names = arrayMember(schema, "required"))
    for (const auto& name : *names)
      if (const auto* text = name.if_string()) required.emplace(text->data(), text->size());
  for (const auto& member : *properties) {
    const std::string_view key = member.key();
    const boost::json::value& value = member.value();
    const auto* property = value.if_object();
    std::vector<std::string> details{typeOf(value, depth)};
    details.emplace_back(required.contains(key) ? "required" : "optional");
    if (prefix.empty() && mainKey && *mainKey == key) details.emplace_back("the bare word");
    if (const auto* values = property ? arrayMember(*property, "enum") : nullptr) {
      std::vector<std::string> words;
      for (const auto& allowed : *values) words.push_back(valueWord(allowed));
      details.push_back("one of: " + joined(words, ", "));
    }
    if (property != nullptr)
      if (auto fallback = property->find("default"); fallback != property->end())
        details.push_back("default: " + valueWord(fallback->value()));
    std::string name = prefix + echoedWord(keptHead(key, longestKeyShown));
    lines.push_back({name, joined(details, "; "),
                     property ? oneLine(textMember(*property, "description")) : ""});
    if (property == nullptr) continue;
    // Nested members: an object's own, or those of the objects an array holds.
    const std::string nested = keptTail(name, longestPrefixShown);
    addArguments(lines, *property, nested + ".", std::nullopt, depth + 1);
    if (const auto* items = objectMember(property, "items"))
      addArguments(lines, *items, nested + "[].", std::nullopt, depth + 1);
  }
}

// The usage line of the tool `name` as its input `schema` (none: the tool gives none) has it:
// the bare word as <key> when the schema requires the main argument `mainKey`, [key] when not,
// and [key=value ...] when it has other arguments. A tool without a schema may take anything.
std::string usageLine(std::string_view me, std::string_view name, const boost::json::object* schema,
                      std::optional<std::string_view> mainKey) {
  std::string out = "Usage: " + std::string(me) + " " + echoedWord(name);
  const boost::json::object* properties = objectMember(schema, "properties");
  if (schema == nullptr) {
    if (mainKey) out += " [" + std::string(*mainKey) + "]";
    out += " [key=value ...]";
  } else if (properties != nullptr) {
    const bool bare = mainKey && properties->contains(*mainKey);
    if (bare) {
      const boost::json::array* required = arrayMember(*schema, "required");
      const bool needed = required != nullptr &&
                          std::any_of(required->begin(), required->end(), [&](const auto& key) {
                            return key.is_string() && key.get_string() == *mainKey;
                          });
      out += (needed ? " <" : " [") + std::string(*mainKey) + (needed ? ">" : "]");
    }
    if (properties->size() > (bare ? 1U : 0U)) out += " [key=value ...]";
  }
  return out + " [--save picture.jpg]\n";
}

}  // namespace

std::string helpText(std::string_view me, std::string_view path) {
  const std::string vt(me);
  std::string out =
      "Usage: " + vt + " <tool> [main-argument] [key=value ...] [--save picture.jpg]\n";
  out +=
      "\nCalls one tool of the Vantorel app and prints its answer. With no words and standard\n"
      "input that is not a terminal, " +
      vt + " is an agent's MCP server: it relays its standard input\nand output to the app.\n\n";
  const std::pair<std::string, std::string_view> commands[] = {
      {vt + " tools", "the app's tools (also: help, or no words on a terminal)"},
      {vt + " help TOOL", "one tool and its arguments (also: tools TOOL, TOOL --help)"},
      {vt + " --help, -h", "this help, which needs no app"},
      {vt + " --version, -V", "the version, which needs no app"},
  };
  std::size_t width = 0;
  for (const auto& command : commands) width = std::max(width, widthOf(command.first));
  for (const auto& [command, meaning] : commands) {
    out += "  ";
    appendPadded(out, command, width);
    out += "  ";
    out += meaning;
    out += '\n';
  }
  out += "\nEnvironment:\n";
  for (const auto& [name, meaning] : environmentVariables) {
    out += "  ";
    appendPadded(out, name, 14);
    out += "  ";
    out += meaning;
    out += '\n';
  }
  out += "\nThe socket in use: " + echoedWord(path) + "\n";
  out +=
      "\nExit status:\n"
      "  0  the call succeeded, a listing or help was printed, or relay mode ended\n"
      "  1  no app, no answer, an error answer, or a picture or the output not written\n"
      "  2  a word with no place in the call, an unknown option, or a bad VT_TIMEOUT or\n"
      "     VT_OUTPUT\n"
      "  130, 143  Ctrl-C (SIGINT) or SIGTERM stopped a call; the app is told to drop it\n";
  out += "\nMore: " + vt + " tools lists the app's tools; man vt tells the whole story.\n";
  return out;
}

const boost::json::object* toolNamed(const boost::json::array* tools, std::string_view name) {
  if (tools == nullptr) return nullptr;
  for (const auto& element : *tools) {
    const auto* tool = element.if_object();
    if (tool != nullptr && textMember(*tool, "name") == name) return tool;
  }
  return nullptr;
}

std::string unknownToolLine(std::string_view name, const boost::json::array& tools) {
  std::vector<std::string_view> names;
  for (const auto& element : tools)
    if (const auto* tool = element.if_object()) names.push_back(textMember(*tool, "name"));
  std::string line = "The app has no tool \u201C" + echoedWord(name) + "\u201D";
  if (auto nearest = nearestName(name, names))
    line += "; did you mean \u201C" + echoedWord(*nearest) + "\u201D?";
  else
    line += ".";
  return line + "\n";
}

std::string toolHelp(std::string_view me, const boost::json::object& tool) {
  const std::string name(textMember(tool, "name"));
  std::string_view title = textMember(tool, "title");
  if (const auto* annotations = objectMember(&tool, "annotations"); title.empty() && annotations)
    title = textMember(*annotations, "title");
  std::string out = echoedWord(name);
  if (!title.empty()) out += ": " + oneLine(title);
  out += '\n';
  if (std::string_view description = textMember(tool, "description"); !description.empty()) {
    out += description;
    if (!description.ends_with('\n')) out += '\n';
  }

  const auto mainKey = mainArgumentKey(name);
  const boost::json::object* schema = objectMember(&tool, "inputSchema");
  out += "\n" + usageLine(me, name, schema, mainKey) + "\n";

  std::vector<ArgumentLine> lines;
  if (schema != nullptr) addArguments(lines, *schema, "", mainKey, 0);
  if (lines.empty()) return out + "No arguments.\n";
  std::size_t keyWidth = 0, detailsWidth = 0;
  for (const auto& line : lines) {
    if (widthOf(line.key) <= widestKey) keyWidth = std::max(keyWidth, widthOf(line.key));
    if (widthOf(line.details) <= widestDetails)
      detailsWidth = std::max(detailsWidth, widthOf(line.details));
  }
  out += "Arguments (key=value):\n";
  for (const auto& line : lines) {
    out += "  ";
    appendPadded(out, line.key, keyWidth);
    out += "  ";
    if (line.description.empty()) {
      out += line.details;
    } else {
      appendPadded(out, line.details, detailsWidth);
      out += "  ";
      out += line.description;
    }
    out += '\n';
  }
  return out;
}

}  // namespace vt
