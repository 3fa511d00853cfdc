#include "command_mode.h"

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if __has_include(<xlocale.h>)
#include <xlocale.h>  // strtod_l on macOS
#endif

#include "base64.h"
#include "descriptors.h"
#include "json.h"
#include "message_lines.h"
#include "output.h"
#include "paths.h"
#include "platform.h"
#include "terminal_text.h"

namespace vt {

namespace {

// Member accessors with the documented fallbacks: a member of the wrong type counts as missing.
const boost::json::object* objectMember(const boost::json::object& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() ? found->value().if_object() : nullptr;
}

std::string_view textMember(const boost::json::object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->value().is_string()) return {};
  const auto& text = found->value().get_string();
  return {text.data(), text.size()};
}

// The elements of `object[key]` when it is an array of objects only; otherwise none at all.
const boost::json::array* objectsMember(const boost::json::object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return nullptr;
  const auto* array = found->value().if_array();
  if (array == nullptr) return nullptr;
  for (const auto& element : *array)
    if (!element.is_object()) return nullptr;
  return array;
}

// True when a call's result says the tool failed: `isError` is the boolean true.
bool reportsError(const boost::json::object& result) {
  auto isError = result.find("isError");
  return isError != result.end() && isError->value().is_bool() && isError->value().get_bool();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when `text` is a run of decimal digits, with an optional "-", whose magnitude is above
// 2^53: a double cannot hold it exactly. Compared as text, since the conversion rounds.
bool isInexactDigitRun(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return false;
  constexpr std::string_view exactLimit = "9007199254740992";  // 2^53
  return text.size() > exactLimit.size() || (text.size() == exactLimit.size() && text > exactLimit);
}

// The conversion strtod does in the C locale, whatever locale the process is in.
double convertInCLocale(const char* text, char** end) {
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (cLocale == static_cast<locale_t>(nullptr)) return std::strtod(text, end);
  return ::strtod_l(text, end, cLocale);
}

}  // namespace

std::optional<std::string_view> mainArgumentKey(std::string_view tool) {
  for (const auto& [name, key] : mainArguments)
    if (name == tool) return key;
  return std::nullopt;
}

bool isListingWord(std::string_view word) {
  return std::find(listingWords.begin(), listingWords.end(), word) != listingWords.end();
}

std::optional<double> numberValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod would skip leading whitespace; a value that starts with it is a text.
  if (std::string_view("\t\n\v\f\r ").find(text.front()) != std::string_view::npos)
    return std::nullopt;
  // strtod needs a terminated copy; an embedded NUL then leaves characters unread.
  std::string terminated(text);
  char* end = nullptr;
  double number = convertInCLocale(terminated.c_str(), &end);
  if (end != terminated.c_str() + terminated.size()) return std::nullopt;
  // JSON has no form for infinities and NaN: such words stay texts.
  if (!std::isfinite(number)) return std::nullopt;
  // Words that people type as texts (phone numbers, PINs, card numbers) must reach the app as
  // typed; as numbers they would lose a "+", leading zeros or their last digits.
  if (text.front() == '+') return std::nullopt;
  std::string_view whole = text.front() == '-' ? text.substr(1) : text;
  if (whole.size() >= 2 && whole[0] == '0' && isDigit(whole[1])) return std::nullopt;
  if (isInexactDigitRun(text)) return std::nullopt;
  return number;
}

boost::json::value typedValue(std::string_view key, std::string_view value, bool rawStrings) {
  if (key == "steps") {
    if (auto parsed = parseJson(value); parsed && (parsed->is_array() || parsed->is_object()))
      return std::move(*parsed);
  }
  if (!rawStrings)
    if (auto number = numberValue(value)) return *number;
  if (value == "true") return true;
  if (value == "false") return false;
  return boost::json::string(value);
}

std::variant<ToolCall, Complaint> interpretWords(const std::vector<std::string>& cli,
                                                 bool rawStrings) {
  ToolCall call;
  call.tool = cli.front();
  for (std::size_t i = 1; i < cli.size(); ++i) {
    const std::string& word = cli[i];
    if (word == "--save" && i + 1 < cli.size()) {
      call.savePath = cli[++i];
      continue;
    }
    auto equals = word.find('=');
    if (equals != std::string::npos && equals != 0) {
      std::string_view key = std::string_view(word).substr(0, equals);
      call.arguments[key] = typedValue(key, std::string_view(word).substr(equals + 1), rawStrings);
      continue;
    }
    auto key = mainArgumentKey(call.tool);
    if (!key || call.arguments.contains(*key)) return Complaint{word};
    if (auto number = rawStrings ? std::nullopt : numberValue(word))
      call.arguments[*key] = *number;
    else
      call.arguments[*key] = word;
  }
  return call;
}

std::string complaintText(std::string_view word) {
  std::string text = "Don't know what to do with \u201C";
  text += echoedWord(word);
  text += "\u201D. Use key=value.\n";
  return text;
}

boost::json::object initializeRequest() {
  return {{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", "2025-06-18"},
            {"clientInfo", {{"name", "Terminal"}}},
            {"capabilities", boost::json::object()}}}};
}

boost::json::object toolsListRequest() {
  return {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}};
}

boost::json::object toolsCallRequest(const ToolCall& call) {
  boost::json::object params;
  params["name"] = call.tool;
  params["arguments"] = call.arguments;
  return {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}, {"params", std::move(params)}};
}

std::string toolListing(std::string_view me, const std::optional<boost::json::object>& answer) {
  std::string out = "Usage: ";
  out += me;
  out += " <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n";
  const boost::json::object* result = answer ? objectMember(*answer, "result") : nullptr;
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

std::string defaultPicturePath() { return joinPath(temporaryFolder(), "vantorel-look.jpg"); }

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
  if (const auto* error = objectMember(answer, "error")) {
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
  if (const auto* error = objectMember(answer, "error")) {
    line = R"({"error":)";
    appendJson(line, *error);
    line += '}';
    rendering.status = 1;
  } else {
    static const boost::json::object empty;
    const boost::json::object* result = objectMember(answer, "result");
    appendJson(line, result != nullptr ? *result : empty);
    if (!listing && result != nullptr && reportsError(*result)) rendering.status = 1;
  }
  line += '\n';
  rendering.output.emplace_back(std::move(line));
  return rendering;
}

// ---- The I/O edge ----------------------------------------------------------------------------

std::optional<boost::json::object> awaitAnswer(int fd, std::string& pending, Deadline deadline) {
  for (;;) {
    auto message = receive(fd, pending, deadline);
    if (!message || !message->contains("method")) return message;
  }
}

namespace {

[[noreturn]] void noAnswer() { exitWithMessage("No answer from Vantorel.\n", 1); }

// Sends `request` and waits for its answer, at most the run's time limit when there is one; an
// answer that does not come in time ends the run, whichever request it was for.
std::optional<boost::json::object> exchange(int fd, std::string& pending,
                                            const boost::json::object& request,
                                            const CommandSettings& settings) {
  Deadline deadline;
  if (settings.timeout) deadline = std::chrono::steady_clock::now() + *settings.timeout;
  send(fd, request);
  auto answer = awaitAnswer(fd, pending, deadline);
  if (!answer && deadline && std::chrono::steady_clock::now() >= *deadline) noAnswer();
  return answer;
}

[[noreturn]] void printJson(const Rendering& rendering) {
  print(std::get<std::string>(rendering.output.front()));
  finish(rendering.status);
}

}  // namespace

void runCommandMode(int fd, const std::vector<std::string>& cli, const std::string& me,
                    const CommandSettings& settings) {
  // An app that reads nothing would otherwise hold a long request's write forever.
  if (settings.timeout)
    setSendLimit(fd, std::chrono::duration_cast<std::chrono::microseconds>(*settings.timeout));
  std::string pending;
  exchange(fd, pending, initializeRequest(), settings);

  if (isListingWord(cli.front())) {
    auto answer = exchange(fd, pending, toolsListRequest(), settings);
    if (settings.json) {
      // A script asked for the tools: an empty list would be a false answer.
      if (!answer) noAnswer();
      printJson(renderJsonAnswer(*answer, true));
    }
    print(toolListing(me, answer));
    finish(0);
  }

  auto interpreted = interpretWords(cli, settings.rawStrings);
  if (const auto* complaint = std::get_if<Complaint>(&interpreted))
    exitWithMessage(complaintText(complaint->word), 2);
  const ToolCall& call = std::get<ToolCall>(interpreted);

  auto answer = exchange(fd, pending, toolsCallRequest(call), settings);
  if (!answer) noAnswer();
  // Before rendering: it decodes pictures in place, into the answer.
  if (settings.json) printJson(renderJsonAnswer(*answer, false));
  Rendering rendering = renderAnswer(*answer);

  const std::string picturePath = call.savePath ? *call.savePath : defaultPicturePath();
  int status = rendering.status;
  for (const auto& piece : rendering.output) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      print(*text);
      continue;
    }
    const auto& picture = std::get<Picture>(piece);
    if (auto reason = writePicture(picturePath, picture.bytes, !call.savePath)) {
      // Keep the order of what has been printed so far against the message.
      flushOutput();
      writeMessage("Could not save picture to " + echoedWord(picturePath) + ": " + *reason + "\n");
      status = 1;
    } else {
      print(pictureSavedLine(picturePath));
    }
  }
  finish(status);
}

}  // namespace vt
