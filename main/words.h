// The command line of a tool call: which tools take a bare word, which words ask for the listing,
// and how each word becomes an argument of the call.
#pragma once

#include <array>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol.h"
#include "result.h"

namespace vt {

/// Tools whose one bare word has a meaning, and the argument key that word sets.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 14> mainArguments{{
    {"tap", "text"},
    {"find", "text"},
    {"type", "text"},
    {"wait", "text"},
    {"press", "key"},
    {"open_app", "name"},
    {"wait_for_app", "name"},
    {"swipe", "direction"},
    {"scroll", "direction"},
    {"use_phone", "phone"},
    {"guide", "app"},
    {"read_page", "screens"},
    {"hold", "seconds"},
    {"ask_user", "question"},
}};

/// The tools vt knows without the app: look, and those of the main-argument table.
inline constexpr auto knownTools = [] {
  std::array<std::string_view, mainArguments.size() + 1> names{"look"};
  for (std::size_t i = 0; i < mainArguments.size(); ++i) names[i + 1] = mainArguments[i].first;
  return names;
}();

/// The first words that ask for the app's tool listing, or with a tool's name after them, for
/// that tool's help.
inline constexpr std::array<std::string_view, 2> listingWords{"tools", "help"};

/// The first words that ask for vt's own help, which needs no app.
inline constexpr std::array<std::string_view, 2> helpWords{"--help", "-h"};

/// The first words that ask for vt's version, which needs no app either.
inline constexpr std::array<std::string_view, 2> versionWords{"--version", "-V"};

/// The main-argument key of `tool`; none when the tool takes no bare word.
std::optional<std::string_view> mainArgumentKey(std::string_view tool);

/// True for the first words that ask for the tool listing: "tools", "help".
bool isListingWord(std::string_view word);

/// True for the first words that ask for vt's own help: "--help", "-h".
bool isHelpWord(std::string_view word);

/// True for the first words that ask for vt's version: "--version", "-V".
bool isVersionWord(std::string_view word);

/// True for a first word that looks like an option (it begins with "-") and is none of vt's.
bool isUnknownOption(std::string_view word);

/// The message line that refuses `word` as an option and lists vt's own, naming the program
/// `me`.
std::string unknownOptionText(std::string_view word, std::string_view me);

/// `cli` as the run reads it: a tool's name followed by "--help" or "-h" alone asks for that
/// tool's help, as "help TOOL" does; any other `cli` unchanged.
std::vector<std::string> withToolHelpFirst(std::vector<std::string> cli);

/// The one of `names` that `word` looks like a slip of the keyboard for: the nearest by edit
/// distance (a letter added, dropped, changed or two swapped; case aside), at most one such edit
/// for a name of four letters or fewer and two for a longer one. None when `word` is one of
/// `names` or none is that near; the first of the nearest on a tie.
std::optional<std::string_view> nearestName(std::string_view word,
                                            const std::vector<std::string_view>& names);

/// The number a command-line value stands for: the whole text read by strtod in the C locale,
/// with no leading whitespace. None for other texts, for values that are not finite, and for
/// texts a number would lose: a leading "+", a leading zero before another digit, or a run of
/// digits beyond 2^53.
std::optional<double> numberValue(std::string_view text);

/// The JSON value of `value` in a key=value word: a structure (key "steps" only), a number, a
/// boolean, or else the text itself. With `rawStrings`, never a number.
boost::json::value typedValue(std::string_view key, std::string_view value,
                              bool rawStrings = false);

/// What a word after the tool's name is to a call.
enum class WordRole { argument, bare, savePath };

/// One word after the tool's name as a call reads it.
struct ReadWord {
  WordRole role;
  std::string_view key;    // argument: the text before the first "="; savePath: "--save=PATH"
  std::string_view value;  // argument: the text after it; bare: the word; savePath: the path
};

/// The words of `cli` after the tool's name, in order, as a call reads them (views into `cli`):
/// "--save" and the word after it, whatever that holds, as one savePath, and "--save=PATH" as
/// well; a word with a "=" after at least one character as an argument; any other word, a last
/// "--save" included, as bare.
std::vector<ReadWord> readWords(const std::vector<std::string>& cli);

/// Interprets `cli` (the tool name, then its words; never empty). Refused with complaintText()
/// of the first word that cannot be placed (an empty word after "--save" included), the whole
/// message: for a bare word given to a tool vt does not know, a line that names the known tool
/// it looks like (nearestName over knownTools) comes first. With `rawStrings`, no word is
/// typed as a number.
Result<ToolCall> interpretWords(const std::vector<std::string>& cli, bool rawStrings = false);

/// The line before the complaint when `tool` is a slip for a tool vt knows ("vt knows no tool
/// “tpa”; did you mean “tap”?"); empty when no known tool is near it.
std::string unknownToolHint(std::string_view tool);

/// The message for a word that cannot be placed.
std::string complaintText(std::string_view word);

}  // namespace vt
