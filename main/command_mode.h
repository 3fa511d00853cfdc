// Command mode: one MCP exchange per run, the tool listing or one tool call.
#pragma once

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "descriptors.h"
#include "settings.h"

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

/// The first words that ask for the tool listing.
inline constexpr std::array<std::string_view, 3> listingWords{"tools", "help", "--help"};

/// The main-argument key of `tool`; none when the tool takes no bare word.
std::optional<std::string_view> mainArgumentKey(std::string_view tool);

/// True for the first words that ask for the tool listing: "tools", "help", "--help".
bool isListingWord(std::string_view word);

/// The number a command-line value stands for: the whole text read by strtod in the C locale,
/// with no leading whitespace. None for other texts, for values that are not finite, and for
/// texts a number would lose: a leading "+", a leading zero before another digit, or a run of
/// digits beyond 2^53.
std::optional<double> numberValue(std::string_view text);

/// The JSON value of `value` in a key=value word: a structure (key "steps" only), a number, a
/// boolean, or else the text itself. With `rawStrings`, never a number.
boost::json::value typedValue(std::string_view key, std::string_view value,
                              bool rawStrings = false);

/// What the words of a tool call ask for.
struct ToolCall {
  std::string tool;
  boost::json::object arguments;
  std::optional<std::string> savePath;
};

/// A word that has no place in a tool call.
struct Complaint {
  std::string word;
};

/// Interprets `cli` (the tool name, then its words; never empty); the complaint names the first
/// word that cannot be placed. With `rawStrings`, no word is typed as a number.
std::variant<ToolCall, Complaint> interpretWords(const std::vector<std::string>& cli,
                                                 bool rawStrings = false);

/// The message for a word that cannot be placed.
std::string complaintText(std::string_view word);

/// The requests of a run, in the order they are sent.
boost::json::object initializeRequest();
boost::json::object toolsListRequest();
boost::json::object toolsCallRequest(const ToolCall& call);

/// The whole tool listing for the `tools/list` answer (none: no tools), with `me` in the usage
/// line.
std::string toolListing(std::string_view me, const std::optional<boost::json::object>& answer);

/// Where pictures go when no save path is given.
std::string defaultPicturePath();

/// A decoded picture to write to the picture path: a view into the answer it came in.
struct Picture {
  std::string_view bytes;
};

/// What an answer to a tool call shows: what to print (texts, each ending in its line feed)
/// and which pictures to write, in answer order; and the run's status.
struct Rendering {
  std::vector<std::variant<std::string, Picture>> output;
  int status = 0;
};

/// Renders the `tools/call` answer. Pictures are decoded in place, into the answer's own texts,
/// so the rendering's pictures live as long as `answer`.
Rendering renderAnswer(boost::json::object& answer);

/// The line printed once a picture has been written to `path`.
std::string pictureSavedLine(std::string_view path);

/// What VT_OUTPUT=json prints for the answer to a `tools/call` (or, with `listing`, to
/// `tools/list`): one JSON line, `{"error":{...}}` when the answer has an error object, else its
/// `result` object as it came (`{}` when there is none); status 1 for an error or isError.
Rendering renderJsonAnswer(const boost::json::object& answer, bool listing);

/// The app's answer to the request just sent: the next message that is not one of the app's
/// own notifications or requests (those carry a "method"). None when no answer came before
/// `deadline`.
std::optional<boost::json::object> awaitAnswer(int fd, std::string& pending,
                                               Deadline deadline = std::nullopt);

/// Runs command mode on the connected socket `fd` with the command-line words `cli` (at least
/// one), the program's own name `me` and the opt-in `settings`; ends the process with the run's
/// exit status.
[[noreturn]] void runCommandMode(int fd, const std::vector<std::string>& cli, const std::string& me,
                                 const CommandSettings& settings = {});

}  // namespace vt
