// vt: the command-line client of the Vantorel app. Start-up runs in a fixed order: find the
// app's socket, answer what needs no app, read the command line, connect (starting the app when
// it does not answer, unless the words could not be placed anyway), then hand over to relay mode
// or command mode. No mode returns here.
#include <unistd.h>

#include <cerrno>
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
#include "terminal_text.h"
#include "utf8.h"
#include "words.h"

namespace {

// Memory refused anywhere ends the run with a message and status 1, not with an abort from an
// exception nobody catches: operator new calls this where the allocation failed. It allocates
// nothing itself.
[[noreturn]] void outOfMemory() {
  static constexpr std::string_view message = "Not enough memory.\n";
  vt::wipeWaitingLine();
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

// What vt answers by itself, ending the run: the shells' completion, its version, its help, and
// a first word that only looks like an option. Returns when the words ask for the app.
void answerWithoutTheApp(int argc, char** argv, const std::string& path) {
  // VT_COMPLETE makes vt the shells' completer: the words are a command line being typed, even
  // when one of them is --help or --version.
  if (vt::isSet(vt::environmentValue(vt::Variable::complete))) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.push_back(vt::validUtf8(argv[i]));
    vt::runCompletion(path, words);
  }
  if (argc <= 1) return;
  // The version and the help are the program's own: no reason to reach, or start, the app.
  if (vt::isVersionWord(argv[1])) {
    std::signal(SIGPIPE, SIG_IGN);
    vt::print("vt " VT_VERSION "\n");
    vt::finish(0);
  }
  if (vt::isHelpWord(argv[1])) {
    std::signal(SIGPIPE, SIG_IGN);
    vt::print(vt::helpText(programName(argv[0]), path));
    vt::finish(0);
  }
  // No tool's name begins with "-": such a word is an option vt lacks (--json, -x), which the
  // app would only answer with an unknown tool, or take as the tool and refuse the words after.
  if (vt::isUnknownOption(argv[1])) {
    std::signal(SIGPIPE, SIG_IGN);
    vt::exitWithMessage(vt::unknownOptionText(vt::validUtf8(argv[1]), programName(argv[0])), 2);
  }
}

// Why no app was reached at `path`, as the line before the final message says it; `last` is
// why the last attempt failed.
std::string whyNoApp(const std::string& path, bool launched,
                     const std::optional<vt::CommandSettings>& settings, vt::Deadline deadline,
                     const vt::Failure& last) {
  std::string line = "No app of yours answered at " + vt::echoedWord(path);
  const bool full = last.error == ETIMEDOUT;
  if (full) line += ": " + last.reason;
  if (deadline && std::chrono::steady_clock::now() >= *deadline)
    line += " within the time limit of " + vt::timeLimitText(*settings->timeout) + " (VT_TIMEOUT)";
  else if (!launched && !full)
    line += ", and VT_NO_LAUNCH is set: vt neither started one nor waited";
  else
    line += " in the ten seconds vt waited";
  return line + ".\n";
}

// Words that no call can take are the user's to mend, app or no app: refused before the app is
// started or waited for. The listing reads no words.
void refuseUnplaceableWords(const std::vector<std::string>& cli,
                            const std::optional<vt::CommandSettings>& settings) {
  if (!settings || cli.empty() || vt::isListingWord(cli.front())) return;
  auto call = vt::interpretWords(cli, settings->rawStrings);
  if (const auto* complaint = vt::failureOf(call)) {
    std::signal(SIGPIPE, SIG_IGN);
    vt::exitWithMessage(complaint->reason, 2);
  }
}

// The connection to the app at `path`, started when it does not answer; the run ends when
// there is none, or when the words of command mode (`cli`, with `settings`) could not be placed
// anyway.
int connectOrExit(const std::string& path, const char* argv0, const std::vector<std::string>& cli,
                  const std::optional<vt::CommandSettings>& settings, vt::Deadline deadline) {
  constexpr std::string_view notRunning = "Vantorel is not running and could not be opened.\n";
  // No app can ever answer there: neither start one nor wait for it.
  if (auto fits = vt::socketPathFits(path); const auto* overlong = vt::failureOf(fits)) {
    refuseUnplaceableWords(cli, settings);
    vt::writeMessage(overlong->reason);
    vt::exitWithMessage(notRunning, 1);
  }
  // Without a time limit, a listener whose queue stays full holds the first attempt as long as
  // the launch wait would last.
  auto fd = vt::connectionTo(path, vt::limitUntil(deadline).value_or(vt::launchWait));
  if (const int* connected = std::get_if<int>(&fd)) return *connected;
  refuseUnplaceableWords(cli, settings);
  // A listener is there, only it takes no one: another app would not get the socket either.
  const bool listening = vt::failureOf(fd)->error == ETIMEDOUT;
  const bool launch = !listening && !vt::isSet(vt::environmentValue(vt::Variable::noLaunch));
  if (launch)
    fd = vt::launchAndWait(path, vt::bundlePath(vt::ownExecutablePath(), argv0), deadline,
                           [](const std::string& line) { vt::writeMessage(line); });
  if (const int* connected = std::get_if<int>(&fd)) return *connected;
  vt::writeMessage(whyNoApp(path, launch, settings, deadline, *vt::failureOf(fd)));
  vt::exitWithMessage(notRunning, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream must never turn out to be the socket or
  // a picture file, which our output or messages would then be written into. When none can be
  // opened, there is nowhere to say so.
  if (vt::failureOf(vt::openClosedStandardDescriptors())) ::_exit(1);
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

  std::vector<std::string> cli;
  for (int i = 1; i < argc; ++i) cli.push_back(vt::validUtf8(argv[i]));
  if (listingOnTerminal) cli = {"help"};
  cli = vt::withToolHelpFirst(std::move(cli));

  const int fd = connectOrExit(path, argv0, cli, settings, deadline);

  // From here on a closed peer makes writes fail instead of killing us.
  std::signal(SIGPIPE, SIG_IGN);

  if (cli.empty()) vt::runRelay(fd);
  vt::runCommandMode(fd, cli, programName(argv0), *settings, deadline);
}
