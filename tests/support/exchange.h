// Test support: the request lines vt writes in command mode, and one run of the real vt against
// a scripted app in a fresh folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/peer.h"

namespace vt::test {

/// Whether the default picture's folder is TMPDIR, which the tests steer: on macOS it is the
/// per-user folder the system names, whatever TMPDIR says.
#ifdef __APPLE__
inline constexpr bool temporaryFolderFollowsTmpdir = false;
#else
inline constexpr bool temporaryFolderFollowsTmpdir = true;
#endif

/// The initialize request, as vt writes it.
inline const std::string initializeLine =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("clientInfo":{"name":"Terminal","version":")" VT_VERSION R"("},"capabilities":{}}})"
    "\n";

/// The notification vt writes once initialize is answered, before its next request.
inline const std::string initializedLine =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

/// What vt writes up to its next request when the app answers initialize.
inline const std::string handshakeLines = initializeLine + initializedLine;

/// The tools/list request, as vt writes it.
inline const std::string toolsListLine = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                                         "\n";

/// An answer to initialize as the app gives it.
inline const std::string initializeAnswer =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{"tools":{}},"serverInfo":{"name":"Vantorel"}}})";

/// The answer to tools/list whose list is `tools` (a JSON array).
std::string toolsAnswer(std::string_view tools);

/// The answer to a tool call whose content is `content` (a JSON array), with `more` (members
/// after a comma) beside it.
std::string callAnswer(std::string_view content, std::string_view more = "");

/// The answer to a tool call whose content is one text item holding `text`, as one line.
std::string textAnswer(std::string_view text);

/// A text item of an answer's content: `jsonText` goes in as it is, escapes and all.
std::string textItem(std::string_view jsonText);

/// A JPEG picture item of an answer's content holding `bytes`.
std::string imageItem(std::string_view bytes);

/// The tools/call request for `tool` with `arguments` (a JSON object), as vt writes it.
std::string callLine(std::string_view tool, std::string_view arguments);

/// A script that reads the initialize request and answers it, reads the next request (past the
/// notification), then hangs up without an answer.
void answerOnlyInitialize(Connection& connection);

/// One run of vt in a fresh folder (its working directory, with TMPDIR at its "tmp" folder)
/// against an app running `script`.
struct Exchange {
  explicit Exchange(Reach reach = Reach::owner);

  /// Runs vt with `args` and a clean environment, `options` giving the rest (a time-out of 30 s
  /// unless it sets one); records what the app received.
  RunResult run(const Script& script, std::vector<std::string> args, RunOptions options = {});
  /// The same with `settings` ("NAME=value") added to the environment.
  RunResult run(const Script& script, std::vector<std::string> args,
                std::vector<std::string> settings, RunOptions options = {});

  TempDir dir;
  std::string temporary = dir.file("tmp");
  std::string temporaryVariable = temporary;  // TMPDIR's value
  std::string defaultPicture = temporary + "/vantorel-look.jpg";
  std::string received;  // everything the app read from vt; "N connections" when not one
  std::size_t connections = 0;
};

}  // namespace vt::test
