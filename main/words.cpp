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

bool isVersionWord(std::string_view word) {
  return std::find(versionWords.begin(), versionWords.end(), word) != versionWords.end();
}

bool isUnknownOption(std::string_view word) {
  return word.starts_with('-') && !isHelpWord(word) && !isVersionWord(word);
}

std::string unknownOptionText(std::string_view word, std::string_view me) {
  std::string text = "Unknown option \u201C";
  text += echoedWord(word);
  text += "\u201D. The options are --help (-h) and --version (-V), before a tool's name; ";
  text += "settings are environment variables, such as VT_OUTPUT=json (see ";
  text += me;
  text += " --help).\n";
  return text;
}

std::vector<std::string> withToolHelpFirst(std::vector<std::string> cli) {
  if (cli.size() == 2 && isHelpWord(cli[1]) && !isListingWord(cli[0]))
    return {std::string(listingWords[1]), std::move(cli[0])};
  return cli;
}

namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The edits that make `one` into `other` (optimal string alignment: a letter added, dropped or
// changed, or two neighbours swapped), letter case aside; past `most`, most + 1. Only the cells
// within `most` of the diagonal can stay within it, so only they are computed: a hostile list
// of long names costs a few steps per letter.
std::size_t editDistance(std::string_view one, std::string_view other, std::size_t most) {
  const std::size_t over = most + 1;
  if (std::max(one.size(), other.size()) - std::min(one.size(), other.size()) > most) return over;
  const std::size_t columns = other.size() + 1;
  std::vector<std::size_t> before(columns, over), previous(columns, over), row(columns, over);
  // Row i's cell j, or `over` off the band, where nothing was computed.
  auto cell = [&](const std::vector<std::size_t>& cells, std::size_t i, std::size_t j) {
    return std::max(i, j) - std::min(i, j) > most ? over : cells[j];
  };
  for (std::size_t j = 0; j < columns && j <= most; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= one.size(); ++i) {
    const std::size_t low = i > most ? i - most : 0, high = std::min(columns - 1, i + most);
    std::size_t least = over;
    for (std::size_t j = low; j <= high; ++j) {
      std::size_t edits = i;
      if (j > 0) {
        const bool same = folded(one[i - 1]) == folded(other[j - 1]);
        edits = std::min({cell(previous, i - 1, j) + 1, cell(row, i, j - 1) + 1,
                          cell(previous, i - 1, j - 1) + (same ? 0 : 1)});
        if (i > 1 && j > 1 && folded(one[i - 1]) == folded(other[j - 2]) &&
            folded(one[i - 2]) == folded(other[j - 1]))
          edits = std::min(edits, cell(before, i - 2, j - 2) + 1);
      }
      row[j] = std::min(edits, over);
      least = std::min(least, row[j]);
    }
    if (least > most) return over;
    before.swap(previous);
    previous.swap(row);
  }
  return cell(previous, one.size(), other.size());
}

// Nobody slips into a name this long by a typo; the bound keeps the work small whatever is typed.
constexpr std::size_t longestTypo = 64;

}  // namespace

std::optional<std::string_view> nearestName(std::string_view word,
                                            const std::vector<std::string_view>& names) {
  if (word.empty() || word.size() > longestTypo ||
      std::find(names.begin(), names.end(), word) != names.end())
    return std::nullopt;
  std::optional<std::string_view> nearest;
  std::size_t nearestDistance = 0;
  for (std::string_view name : names) {
    const std::size_t allowed = name.size() <= 4 ? 1 : 2;
    // Names whose length alone is further away than that are passed over at once.
    if (name.empty() || name.size() > word.size() + allowed || word.size() > name.size() + allowed)
      continue;
    const std::size_t distance = editDistance(word, name, allowed);
    if (distance <= allowed && (!nearest || distance < nearestDistance)) {
      nearest = name;
      nearestDistance = distance;
    }
  }
  return nearest;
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
    // The form other programs take for an option's value.
    if (constexpr std::string_view joined = "--save="; word.starts_with(joined)) {
      read.push_back({WordRole::savePath, word, word.substr(joined.size())});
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

// A bare word is refused for a tool that takes none; when the tool's name is a slip for one vt
// knows, saying so first mends the command line. Empty when there is nothing to say.
std::string unknownToolHint(std::string_view tool) {
  const auto nearest =
      nearestName(tool, std::vector<std::string_view>(knownTools.begin(), knownTools.end()));
  if (!nearest) return {};
  std::string text = "vt knows no tool \u201C";
  text += echoedWord(tool);
  text += "\u201D; did you mean \u201C";
  text += *nearest;
  text += "\u201D?\n";
  return text;
}

Result<ToolCall> interpretWords(const std::vector<std::string>& cli, bool rawStrings) {
  ToolCall call;
  call.tool = cli.front();
  const auto mainKey = mainArgumentKey(call.tool);
  for (const auto& [role, key, value] : readWords(cli)) {
    if (role == WordRole::savePath) {
      // No file can be made at an empty path: refused before anything is asked of the app, in
      // the word as typed.
      if (value.empty()) return Failure{complaintText(key.empty() ? value : key)};
      call.savePath = std::string(value);
    } else if (role == WordRole::argument) {
      call.arguments[key] = typedValue(key, value, rawStrings);
    } else if (!mainKey) {
      return Failure{unknownToolHint(call.tool) + complaintText(value)};
    } else if (call.arguments.contains(*mainKey)) {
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
