// The real vt stopped by SIGINT or SIGTERM, against a scripted app: while it waits for the answer
// to a tool call the app is told and the status names the signal; before the call and during the
// listing the signal ends vt as it always did; once the answer has come, what is being written
// is finished whole. And the line that tells a terminal that a long call can be cancelled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/exchange.h"
#include "support/peer.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::callAnswer;
using test::callLine;
using test::Connection;
using test::Exchange;
using test::handshakeLines;
using test::initializeAnswer;
using test::RunOptions;
using test::textItem;

const std::string holdCall = callLine("hold", R"({"seconds":30})");
const std::string waitingLine = "Waiting for Vantorel to answer; Ctrl-C cancels the call.";
const std::string wipe = "\r\x1b[K";

// What vt tells the app when `signal` ends the wait for the answer to the call.
std::string cancelledLine(int signal) {
  const std::string reason =
      signal == SIGINT ? "The user cancelled the call." : "vt was asked to stop.";
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,)"
         R"("reason":")" +
         reason + "\"}}\n";
}

// Sends `signal` to the vt on the other end of `connection`.
void signalVt(const Connection& connection, int signal) {
  auto vt = test::peerProcess(connection.fd);
  ASSERT_TRUE(vt) << "no process on the other end";
  ::kill(*vt, signal);
}

// Waits until vt has read everything the app wrote: from then on it no longer waits for the
// answer. Linux says how much of it is still unread; elsewhere it cannot be told.
void awaitAnswerRead(const Connection& connection) {
#ifdef TIOCOUTQ
  test::waitUntil([&] {
    int unread = 0;
    return ::ioctl(connection.fd, TIOCOUTQ, &unread) == 0 && unread == 0;
  });
#else
  (void)connection;
#endif
}

// Whether the app saw vt close the connection after the notification.
struct Ending {
  bool closed = false;
};

// Answers initialize, reads the call, lets `before` write what the app sends meanwhile, then
// sends `signal` to vt and reads until vt has gone.
test::Script signalDuringTheCall(int signal, std::string before, std::shared_ptr<Ending> ending) {
  return [=](Connection& connection) {
    if (!connection.readRequest()) return;
    connection.write(initializeAnswer + "\n");
    if (!connection.readRequest()) return;
    connection.write(before);
    signalVt(connection, signal);
    connection.readToEnd();
    ending->closed = connection.awaitHangUp(0ms);
  };
}

// A signal while vt waits for the answer to the call: the app gets the cancellation for the
// call's id and then the connection's end; nothing is printed and the status names the signal.
// The signal ends the wait wherever vt is in it: after the app's own messages, halfway through a
// long answer line, under a time limit, in either output form.
TEST(SignalsProcess, ASignalDuringTheCallCancelsItAndTellsTheApp) {
  const std::string notification =
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})"
      "\n";
  const std::string halfAnswer =
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[)" + textItem(std::string(100'000, 'a'));
  struct Row {
    std::string name;
    int signal;
    std::string before;  // what the app sends before the signal
    std::vector<std::string> settings;
  };
  const Row rows[] = {
      {"SIGINT", SIGINT, "", {}},
      {"SIGTERM", SIGTERM, "", {}},
      {"after the app's own messages", SIGINT, notification + notification, {}},
      {"halfway through a long answer line", SIGTERM, halfAnswer, {}},
      {"under a time limit", SIGINT, "", {"VT_TIMEOUT=60"}},
      {"answers as JSON", SIGTERM, "", {"VT_OUTPUT=json"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange exchange;
    auto ending = std::make_shared<Ending>();
    auto result = exchange.run(signalDuringTheCall(row.signal, row.before, ending), {"hold", "30"},
                               row.settings);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 128 + row.signal);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(exchange.received, handshakeLines + holdCall + cancelledLine(row.signal));
    EXPECT_TRUE(ending->closed);
  }
}

// With no descriptor left for the pipe that wakes the waits, the signal still cuts the wait short,
// and the one retry of interrupted calls lets it end the wait rather than waiting again.
TEST(SignalsProcess, WithNoDescriptorToSpareASignalStillCancelsTheCall) {
  if (test::emulated()) GTEST_SKIP() << "the shell would start vt without the emulator";
#ifdef VT_SANITIZED
  // The undefined-behaviour checker opens files of its own to check a call, and finds none.
  GTEST_SKIP() << "the sanitizers need descriptors that the limit leaves none of";
#endif
  Exchange exchange;
  auto script = [&](Connection& connection) {
    if (!connection.readRequest()) return;
    connection.write(initializeAnswer + "\n");
    if (!connection.readRequest()) return;
    // Asleep is asleep in the wait for the answer: a signal just before that wait began would
    // be seen only when it ends.
    if (auto vt = test::peerProcess(connection.fd)) test::looksAsleep(*vt);
    signalVt(connection, SIGINT);
    connection.readToEnd();
  };
  RunOptions options;
  options.executable = "/bin/sh";
  std::vector<std::string> args = {"-c", R"(ulimit -n 5; exec "$0" "$@")", test::vtExecutable(),
                                   "hold", "30"};
  // Standard streams and the socket: no room for a pipe.
  auto result = exchange.run(script, args, options);
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(exchange.received, handshakeLines + holdCall + cancelledLine(SIGINT));
}

// Before the call is sent, and while the listing is awaited, nothing is under way that the app
// could drop: the signal ends vt as it would end any program.
TEST(SignalsProcess, ASignalBeforeTheCallOrDuringTheListingEndsVtAsBefore) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    bool answerInitialize;  // else the signal comes while vt waits for that answer
  };
  const Row rows[] = {
      {"waiting for initialize", {"hold", "30"}, false},
      {"waiting for the listing", {"tools"}, true},
      {"waiting for one tool's help", {"help", "hold"}, true},
  };
  for (const auto& row : rows) {
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(row.name + ", signal " + std::to_string(signal));
      Exchange exchange;
      auto script = [&](Connection& connection) {
        if (!connection.readRequest()) return;
        if (row.answerInitialize) {
          connection.write(initializeAnswer + "\n");
          if (!connection.readRequest()) return;
        }
        signalVt(connection, signal);
        connection.readToEnd();
      };
      auto result = exchange.run(script, row.args);
      EXPECT_EQ(result.signal, signal);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(exchange.received.find("notifications/cancelled"), std::string::npos);
    }
  }
}

// Waits until process `pid` no longer catches SIGINT, which vt's handler gives back to the system
// once it has run. Where /proc does not say (or an emulator catches every signal itself), the
// bound alone waits: time enough for a handler to run.
void awaitStopNoted(pid_t pid) {
  test::waitUntil(
      [&] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
          if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) == 0;
        return false;
      },
      5s);
}

// Once the answer has come there is nothing left to cancel: a signal while it is printed ends
// the run after the write under way, so that standard output ends at a line end, with the
// signal's status; the app is not told. A second signal, when that write does not end (its
// reader has stopped), ends vt at once by the signal itself.
TEST(SignalsProcess, ASignalWhileTheAnswerIsPrintedLeavesNoHalfLine) {
  std::string content, whole;
  for (int item = 0; item < 100; ++item) {
    const std::string text = std::to_string(item) + " " + std::string(20'000, 'x');
    content += (content.empty() ? "" : ",") + textItem(text);
    whole += text + "\n";
  }
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "then SIGTERM while the write is held" : "SIGINT");
    Exchange exchange;
    // Standard output is a FIFO that only the app reads, and only once it has sent the
    // signals: vt is then held in the middle of its first write, whatever the machine's speed.
    const std::string fifo = exchange.dir.file("out");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string printed;
    auto script = [&](Connection& connection) {
      if (!connection.readRequest()) return;
      connection.write(initializeAnswer + "\n");
      if (!connection.readRequest()) return;
      connection.write(callAnswer("[" + content + "]") + "\n");
      pollfd output{reader, POLLIN, 0};
      ASSERT_EQ(::poll(&output, 1, 60'000), 1) << "vt printed nothing";
      signalVt(connection, SIGINT);
      if (second) {
        if (auto vt = test::peerProcess(connection.fd)) awaitStopNoted(*vt);
        signalVt(connection, SIGTERM);
      }
      ::fcntl(reader, F_SETFL, 0);
      char buffer[65536];
      for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
      connection.readToEnd();
    };
    RunOptions options;
    options.stdoutPath = fifo;
    auto result = exchange.run(script, {"read_page"}, options);
    ::close(reader);
    if (second) {
      EXPECT_EQ(result.signal, SIGTERM);
    } else {
      EXPECT_EQ(result.status, 130);
      EXPECT_FALSE(printed.empty());
      EXPECT_TRUE(printed.ends_with("\n")) << printed.size() << " bytes";
    }
    EXPECT_EQ(result.err, "");
    EXPECT_LT(printed.size(), whole.size());
    EXPECT_TRUE(whole.starts_with(printed)) << printed.size() << " bytes";
    EXPECT_EQ(exchange.received, handshakeLines + callLine("read_page", "{}"));
  }
}

// A signal while vt waits for a program to read the FIFO it saves to (no time limit set): the
// wait ends, nothing is written anywhere, and the app, which has answered, is not told.
TEST(SignalsProcess, ASignalEndsTheWaitForAReaderOfTheSaveFifo) {
  Exchange exchange;
  const std::string fifo = exchange.dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto script = [&](Connection& connection) {
    if (!connection.readRequest()) return;
    connection.write(initializeAnswer + "\n");
    if (!connection.readRequest()) return;
    connection.write(
        callAnswer("[" + textItem("Screen: Home.") + "," + test::imageItem("jpeg") + "]") + "\n");
    awaitAnswerRead(connection);
    // Asleep from here on is asleep in the wait for a reader.
    if (auto vt = test::peerProcess(connection.fd)) test::looksAsleep(*vt);
    signalVt(connection, SIGTERM);
    connection.readToEnd();
  };
  auto result = exchange.run(script, {"look", "--save", "pipe"});
  EXPECT_EQ(result.status, 143);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(exchange.received,
            handshakeLines + callLine("look", "{}"));  // answered: nothing to cancel
}

// After two seconds without the call's answer, a terminal on standard error is told that vt
// waits and how to stop it; the line is wiped (a carriage return and an erase) before anything
// else is written, an answer's text, vt's own message or the end of a cancelled run. A pipe
// never gets it, nor does a run whose time limit comes first.
TEST(SignalsProcess, ALongCallIsToldOnATerminalAndWipedBeforeOutput) {
  enum class Then { answer, closes, signal };
  struct Row {
    std::string name;
    bool terminal;
    Then then;
    std::vector<std::string> settings;
    int status;
    std::string out, err;
  };
  const std::string noAnswer = "No answer from Vantorel.\n";
  const Row rows[] = {
      {"a terminal, then the answer", true, Then::answer, {}, 0, "Held.\n", waitingLine + wipe},
      {"a terminal, then no answer", true, Then::closes, {}, 1, "", waitingLine + wipe + noAnswer},
      {"a terminal, then Ctrl-C", true, Then::signal, {}, 130, "", waitingLine + wipe},
      {"a pipe", false, Then::answer, {}, 0, "Held.\n", ""},
      {"a terminal and a time limit that comes first",
       true,
       Then::closes,
       {"VT_TIMEOUT=1"},
       1,
       "",
       "The time limit of 1 s (VT_TIMEOUT) ran out before Vantorel answered.\n" + noAnswer},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange exchange;
    std::atomic<bool> shown = false;
    auto script = [&](Connection& connection) {
      if (!connection.readRequest()) return;
      connection.write(initializeAnswer + "\n");
      if (!connection.readRequest()) return;
      // On a terminal the app waits until the line is there; in a pipe, well past the two
      // seconds, which vt began to count before the app read the call.
      if (row.terminal && row.settings.empty())
        EXPECT_TRUE(test::waitUntil([&] { return shown.load(); })) << "no waiting line";
      else
        std::this_thread::sleep_for(3s);
      if (row.then == Then::answer) connection.write(test::textAnswer("Held."));
      if (row.then == Then::signal) signalVt(connection, SIGINT);
      if (row.then != Then::closes) connection.readToEnd();
    };
    RunOptions options;
    options.stderrTerminal = row.terminal;
    options.onStderr = [&](const std::string& err) {
      if (err.find(waitingLine) != std::string::npos) shown = true;
    };
    auto result = exchange.run(script, {"hold", "30"}, row.settings, options);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
  }
}

}  // namespace
}  // namespace vt
