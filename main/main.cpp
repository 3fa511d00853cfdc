// vt: the command-line client of the Vantorel app. Start-up runs in a fixed order: find the
// app's socket, connect (starting the app when it does not answer), then read the command line
// and hand over to relay mode or command mode. No mode returns here.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "command_mode.h"
#include "completion.h"
#include "connection.h"
#include "descriptors.h"
#include "environment.h"
#include "help.h"
#include "output.h"
#include "paths.h"
#include "platform.h"
#include "relay.h"
#include "settings.h"
#include "utf8.h"
#include "words.h"

namespace {

// Memory refused anywhere ends the run with a message and status 1, not with an abort from an
// exception nobody catches: operator new calls this where the allocation failed. It allocates
// nothing itself.
[[noreturn]] void outOfMemory() {
  static constexpr std::string_view message = "Not enough memory.\n";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(1);
}

// The opt-in settings of command mode, or the end of the run with the message for a bad value.
vt::CommandSettings commandSettingsOrExit() {
  auto settings = vt::commandSettings(vt::environmentValue(vt::Variable::timeout),
                                      vt::environmentValue(vt::Variable::output),
                                      vt::environmentValue(vt::Variable::rawStrings));
  if (const auto* complaint = vt::failureOf(settings)) vt::exitWithMessage(complaint->reason, 2);
  return std::get<vt::CommandSettings>(settings);
}

// The name the usage line gives the program: the one it was run by, else "vt".
std::string programName(const char* argv0) {
  std::string me = argv0 != nullptr ? vt::validUtf8(vt::lastPathComponent(argv0)) : "";
  return me.empty() ? "vt" : me;
}

// What vt answers by itself, ending the run: the shells' completion, its version, its help.
// Returns when the words ask for the app.
void answerWithoutTheApp(int argc, char** argv, const std::string& path) {
  // VT_COMPLETE makes vt the shells' completer: the words are a command line being typed, even
  // when one of them is --help or --version.
  if (vt::isSet(vt::environmentValue(vt::Variable::complete))) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.push_back(vt::validUtf8(argv[i]));
    vt::runCompletion(path, words);
  }
  // The version and the help are the program's own: no reason to reach, or start, the app.
  if (argc > 1 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::signal(SIGPIPE, SIG_IGN);
    vt::print("vt " VT_VERSION "\n");
    vt::finish(0);
  }
  if (argc > 1 && vt::isHelpWord(argv[1])) {
    std::signal(SIGPIPE, SIG_IGN);
    vt::print(vt::helpText(programName(argc > 0 ? argv[0] : nullptr), path));
    vt::finish(0);
  }
}

// The connection to the app at `path`, started when it does not answer; the run ends when
// there is none.
int connectOrExit(const std::string& path, const char* argv0, vt::Deadline deadline) {
  constexpr std::string_view notRunning = "Vantorel is not running and could not be opened.\n";
  // No app can ever answer there: neither start one nor wait for it.
  if (auto fits = vt::socketPathFits(path); const auto* overlong = vt::failureOf(fits)) {
    vt::writeMessage(overlong->reason);
    vt::exitWithMessage(notRunning, 1);
  }
  std::optional<int> fd = vt::connectToApp(path, vt::limitUntil(deadline));
  if (!fd && !vt::isSet(vt::environmentValue(vt::Variable::noLaunch)))
    fd = vt::launchAndWait(path, vt::bundlePath(vt::ownExecutablePath(), argv0), deadline);
  if (!fd) vt::exitWithMessage(notRunning, 1);
  return *fd;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream must never turn out to be the socket or
  // a picture file, which our output or messages would then be written into.
  vt::openClosedStandardDescriptors();
  std::set_new_handler(outOfMemory);
  const char* argv0 = argc > 0 ? argv[0] : nullptr;

  const std::string directory = vt::appDirectory();
  const std::string path = vt::socketPath(vt::environmentValue(vt::Variable::mcpSock), directory);

  answerWithoutTheApp(argc, argv, path);

  // With words, or none on a terminal (the listing), this is command mode: a bad setting is
  // refused before the app is even started.
  const bool listingOnTerminal = argc <= 1 && ::isatty(STDIN_FILENO) == 1;
  std::optional<vt::CommandSettings> settings;
  if (argc > 1 || listingOnTerminal) settings = commandSettingsOrExit();

  // A time limit asked for bounds all of the run's waiting, from here: the connection, the
  // app's start and every answer.
  vt::Deadline deadline;
  if (settings && settings->timeout)
    deadline = std::chrono::steady_clock::now() + *settings->timeout;

  const int fd = connectOrExit(path, argv0, deadline);

  // From here on a closed peer makes writes fail instead of killing us.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> cli;
  for (int i = 1; i < argc; ++i) cli.push_back(vt::validUtf8(argv[i]));
  if (listingOnTerminal) cli = {"help"};

  if (cli.empty()) vt::runRelay(fd);
  vt::runCommandMode(fd, cli, programName(argv0), *settings, deadline);
}
