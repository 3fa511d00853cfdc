#include "words.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#if __has_include(<xlocale.h>)
#include <xlocale.h>  // strtod_l on macOS
#endif

#include "json_reader.h"
#include "terminal_text.h"

namespace vt {

namespace {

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

bool isHelpWord(std::string_view word) {
  return std::find(helpWords.begin(), helpWords.end(), word) != helpWords.end();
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

std::vector<ReadWord> readWords(const std::vector<std::string>& cli) {
  std::vector<ReadWord> read;
  for (std::size_t i = 1; i < cli.size(); ++i) {
    const std::string_view word = cli[i];
    if (word == "--save" && i + 1 < cli.size()) {
      read.push_back({WordRole::savePath, {}, cli[++i]});
      continue;
    }
    auto equals = word.find('=');
    if (equals != std::string_view::npos && equals != 0)
      read.push_back({WordRole::argument, word.substr(0, equals), word.substr(equals + 1)});
    else
      read.push_back({WordRole::bare, {}, word});
  }
  return read;
}

Result<ToolCall> interpretWords(const std::vector<std::string>& cli, bool rawStrings) {
  ToolCall call;
  call.tool = cli.front();
  const auto mainKey = mainArgumentKey(call.tool);
  for (const auto& [role, key, value] : readWords(cli)) {
    if (role == WordRole::savePath) {
      // No file can be made at an empty path: refused before anything is asked of the app.
      if (value.empty()) return Failure{complaintText(value)};
      call.savePath = std::string(value);
    } else if (role == WordRole::argument) {
      call.arguments[key] = typedValue(key, value, rawStrings);
    } else if (!mainKey || call.arguments.contains(*mainKey)) {
      return Failure{complaintText(value)};
    } else if (auto number = rawStrings ? std::nullopt : numberValue(value)) {
      call.arguments[*mainKey] = *number;
    } else {
      call.arguments[*mainKey] = value;
    }
  }
  return call;
}

std::string complaintText(std::string_view word) {
  std::string text = "Don't know what to do with \u201C";
  text += echoedWord(word);
  text += "\u201D. Use key=value.\n";
  return text;
}

}  // namespace vt
