#include "command_mode.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "answer.h"
#include "connection.h"
#include "descriptors.h"
#include "help.h"
#include "json_writer.h"
#include "output.h"
#include "paths.h"
#include "platform.h"
#include "protocol.h"
#include "signals.h"
#include "terminal_text.h"

namespace vt {

std::string defaultPicturePath() { return joinPath(temporaryFolder(), "vantorel-look.jpg"); }

namespace {

constexpr std::string_view noAnswerLine = "No answer from Vantorel.\n";

[[noreturn]] void noAnswer() { exitWithMessage(noAnswerLine, 1); }

// After this long without the answer to a tool call, a terminal is told that vt waits and how
// to stop it.
constexpr auto patience = std::chrono::seconds(2);
constexpr std::string_view waitingLine = "Waiting for Vantorel to answer; Ctrl-C cancels the call.";

// What the app is told when a stop signal ends the wait for the answer to a call.
std::string_view cancelReason(int signal) {
  return signal == SIGINT ? "The user cancelled the call." : "vt was asked to stop.";
}

// The app is told that the answer to `request` is no longer awaited, then the run ends as the
// stop signal that came asks. Nothing has been printed: standard output stays empty.
[[noreturn]] void cancelRequest(int fd, const boost::json::object& request) {
  // An app that reads nothing more must not hold the end of the run.
  setSendLimit(fd, std::chrono::seconds(1));
  const int signal = stopSignal();
  send(fd, cancelledNotification(request, cancelReason(signal)));
  endStopped(signal);
}

// Waits until `fd` has something to read, `deadline` passes or a stop signal comes, but no
// longer than `patience` from `start`: then, with nothing come yet, shows the waiting line and
// says so.
bool showWaitingLineWhenLong(int fd, std::chrono::steady_clock::time_point start,
                             Deadline deadline) {
  const auto due = start + patience;
  if (deadline && *deadline <= due) return false;  // the deadline comes first: no line
  if (waitForInput(fd, due) || errno != ETIMEDOUT) return false;
  showWaitingLine(waitingLine);
  return true;
}

// Sends `request` and waits for its answer, until the run's deadline when there is one (from
// `settings`' time limit); an answer that does not come in time, or that vt has not the memory
// to hold, ends the run, whichever request it was for. With `picturesInLine`, the answer's
// pictures stay in the line it came in and are decoded there. A tool call (`call`) may be long:
// a stop signal cancels it, and a terminal is told after a while that vt is waiting.
std::optional<Answer> exchange(int fd, std::string& pending, const boost::json::object& request,
                               Deadline deadline, const CommandSettings& settings,
                               bool picturesInLine = false, bool call = false) {
  // Caught before the request goes, so that the app never has a call it is not told to drop.
  if (call) catchStopSignals();
  send(fd, request);
  const auto sent = std::chrono::steady_clock::now();
  bool waitingLineDue = call && ::isatty(STDERR_FILENO) == 1;
  for (;;) {
    if (stopSignal() != 0) cancelRequest(fd, request);
    // The line is due only while no whole message is waiting to be read.
    if (waitingLineDue && pending.find('\n') == std::string::npos)
      waitingLineDue = !showWaitingLineWhenLong(fd, sent, deadline) &&
                       std::chrono::steady_clock::now() < sent + patience;
    auto answer = receiveAnswer(fd, pending, deadline, picturesInLine);
    if (const auto* failure = failureOf(answer)) {
      if (failure->error == ECANCELED) cancelRequest(fd, request);
      if (failure->error == ENOMEM) exitWithMessage("Not enough memory.\n", 1);
      if (failure->error == ETIMEDOUT && settings.timeout)
        exitWithMessage("The time limit of " + timeLimitText(*settings.timeout) +
                            " (VT_TIMEOUT) ran out before Vantorel answered.\n" +
                            std::string(noAnswerLine),
                        1);
      return std::nullopt;
    }
    if (!isAppsOwn(std::get<Answer>(answer).message)) return std::get<Answer>(std::move(answer));
  }
}

[[noreturn]] void printJson(const Rendering& rendering) {
  print(std::get<std::string>(rendering.output.front()));
  finish(rendering.status);
}

}  // namespace

namespace {

// The listing, or with one tool named after the listing word, that tool's help.
[[noreturn]] void showListing(int fd, std::string& pending, const std::vector<std::string>& cli,
                              const std::string& me, const CommandSettings& settings,
                              Deadline deadline) {
  const bool json = settings.json;
  auto answer = exchange(fd, pending, toolsListRequest(), deadline, settings);
  std::optional<boost::json::object> listing;
  if (answer) listing = std::move(answer->message);
  // One word after the listing word that names a tool asks for that tool; any other words
  // are never read.
  const boost::json::object* result = listing ? objectMember(&*listing, "result") : nullptr;
  const boost::json::array* tools = result ? arrayMember(*result, "tools") : nullptr;
  const boost::json::object* tool = cli.size() == 2 ? toolNamed(tools, cli[1]) : nullptr;
  // A name the app lacks gets the whole listing, and a line on what it may have been meant as.
  if (cli.size() == 2 && tool == nullptr && tools != nullptr)
    writeMessage(unknownToolLine(cli[1], *tools));
  if (json) {
    // A script asked for the tools: an empty list would be a false answer.
    if (!listing) noAnswer();
    if (tool != nullptr) {
      std::string line;
      appendJson(line, *tool);
      print(line + "\n");
      finish(0);
    }
    printJson(renderJsonAnswer(*listing, true));
  }
  print(tool != nullptr ? toolHelp(me, *tool) : toolListing(me, listing));
  finish(0);
}

// Prints what `answer` to `call` shows and writes its pictures to the call's path, waiting for
// a FIFO's reader no later than `deadline`. A stop signal from here on tells the app nothing (it
// has answered) and ends the run once what is being written is whole.
[[noreturn]] void showAnswer(const Answer& answer, const ToolCall& call, Deadline deadline) {
  const Rendering rendering = renderAnswer(answer.message);
  // Every picture goes to the same path and the last one stays there: only that one is
  // written, once, however many the answer holds.
  const std::string picturePath = call.savePath ? *call.savePath : defaultPicturePath();
  std::optional<std::string_view> last;
  for (const auto& piece : rendering.output)
    if (const auto* picture = std::get_if<Picture>(&piece))
      if (auto bytes = pictureBytes(answer, picture->item)) last = bytes;
  Result<> written;
  endIfStopped();
  if (last) written = writePicture(picturePath, *last, !call.savePath, deadline);
  endIfStopped();
  const Failure* failure = failureOf(written);

  const std::string savedLine = pictureSavedLine(picturePath);
  int status = rendering.status;
  bool reported = false;
  for (const auto& piece : rendering.output) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      print(*text);
    } else if (!pictureBytes(answer, std::get<Picture>(piece).item)) {
      continue;  // a picture that does not decode shows nothing
    } else if (!failure) {
      print(savedLine);
    } else if (!reported) {
      // Told once, where the first picture line would have been: what was printed before it
      // goes out first.
      flushOutput();
      writeMessage("Could not save picture to " + echoedWord(picturePath) + ": " + failure->reason +
                   ".\n");
      reported = true;
      status = 1;
    }
  }
  // A path asked for and nothing to put there: whatever the file held before is still there.
  if (!last && call.savePath) {
    // After the texts, which go out first.
    flushOutput();
    writeMessage("No picture came back: nothing was saved to " + echoedWord(picturePath) + ".\n");
  }
  finish(status);
}

}  // namespace

void runCommandMode(int fd, const std::vector<std::string>& cli, const std::string& me,
                    const CommandSettings& settings, Deadline deadline) {
  // An app that reads nothing would otherwise hold a long request's write forever.
  if (auto limit = limitUntil(deadline)) setSendLimit(fd, *limit);
  std::string pending;
  // An app that gave no answer has no handshake to complete; the run goes on all the same.
  if (exchange(fd, pending, initializeRequest(), deadline, settings))
    send(fd, initializedNotification());
  if (isListingWord(cli.front())) showListing(fd, pending, cli, me, settings, deadline);

  auto interpreted = interpretWords(cli, settings.rawStrings);
  if (const auto* complaint = failureOf(interpreted)) exitWithMessage(complaint->reason, 2);
  const ToolCall& call = std::get<ToolCall>(interpreted);
  // The answer as JSON holds its pictures' texts; otherwise they stay in the line they came in,
  // and are decoded and written from there.
  auto answer =
      exchange(fd, pending, toolsCallRequest(call), deadline, settings, !settings.json, true);
  if (!answer) noAnswer();
  if (settings.json) printJson(renderJsonAnswer(answer->message, false));
  showAnswer(*answer, call, deadline);
}

}  // namespace vt
