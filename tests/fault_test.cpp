// Faults at the process level: what the app, the standard streams and the command line can
// throw at vt, and the fallback or message each must give.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <optional>

#include "answer.h"
#include "message_lines.h"
#include "support/exchange.h"
#include "support/files.h"
#include "support/peer.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::Exchange;
using test::initializeAnswer;
using test::RunOptions;
using test::textAnswer;

constexpr std::string_view noAnswer = "No answer from Vantorel.\n";

// What the app reads of `vt tap OK`, `vt read_page` and `vt tools` before it answers them.
const std::string tapRequests = test::handshakeLines + test::callLine("tap", R"({"text":"OK"})");
const std::string readPageRequests = test::handshakeLines + test::callLine("read_page", "{}");
const std::string listingRequests = test::handshakeLines + test::toolsListLine;
const std::string usage =
    "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n";

TEST(Fault, WhatTheAppSendsBack) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    test::Script script;
    std::string out, err;
    int status;
    std::string received;  // everything the app read from vt
  };
  // Several of the reader's 2 MiB blocks.
  const std::string bigText(8 << 20, 'x');
  const std::string notification =
      R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"hi"}})"
      "\n";
  const std::string ping = R"({"jsonrpc":"2.0","id":"p1","method":"ping"})"
                           "\n";
  const Case cases[] = {
      {"closes in the middle of an answer",
       {"tap", "OK"},
       [](Connection& c) {
         c.readRequest();
         c.write(initializeAnswer + "\n");
         c.readRequest();
         c.write(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"te)");
       },
       "",
       std::string(noAnswer),
       1,
       tapRequests},
      // The app's own notifications and requests are not answers: skipped before each answer.
      {"notifications and requests before each answer",
       {"tap", "OK"},
       [&](Connection& c) {
         c.readRequest();
         c.write(notification + ping + initializeAnswer + "\n");
         c.readRequest();
         c.write(ping);
         c.write(notification + textAnswer("late"));
         c.readToEnd();
       },
       "late\n",
       "",
       0,
       tapRequests},
      {"notifications before the listing",
       {"tools"},
       [&](Connection& c) {
         c.readRequest();
         c.write(ping + initializeAnswer + "\n");
         c.readRequest();
         c.write(notification + test::toolsAnswer(R"([{"name":"tap"}])") + "\n");
         c.readToEnd();
       },
       usage + "  tap  \n\n",
       "",
       0,
       listingRequests},
      {"an error answer after a notification fails the run",
       {"tap", "OK"},
       [&](Connection& c) {
         c.readRequest();
         c.write(initializeAnswer + "\n");
         c.readRequest();
         c.write(notification + R"({"jsonrpc":"2.0","id":3,"error":{"code":-1,"message":"no"}})"
                                "\n");
         c.readToEnd();
       },
       "no\n",
       "",
       1,
       tapRequests},
      {"a line that is not JSON is still no answer",
       {"tap", "OK"},
       [&](Connection& c) {
         c.readRequest();
         c.write(initializeAnswer + "\n");
         c.readRequest();
         c.write("progress: 50%\n" + textAnswer("late"));
         c.readToEnd();
       },
       "",
       std::string(noAnswer),
       1,
       tapRequests},
      {"several answers in one write",
       {"tap", "OK"},
       [](Connection& c) {
         c.readRequest();
         c.write(initializeAnswer + "\n" + textAnswer("early"));
         c.readToEnd();
       },
       "early\n",
       "",
       0,
       tapRequests},
      {"a line of 8 MiB",
       {"read_page"},
       [&](Connection& c) {
         c.readRequest();
         c.write(initializeAnswer + "\n");
         c.readRequest();
         c.write(textAnswer(bigText));
         c.readToEnd();
       },
       bigText + "\n",
       "",
       0,
       readPageRequests},
      {"accepts and closes at once: a tool",
       {"tap", "OK"},
       [](Connection&) {},
       "",
       std::string(noAnswer),
       1,
       ""},
      {"accepts and closes at once: the listing", {"tools"}, [](Connection&) {}, usage, "", 0, ""},
      {"answers with bytes that are not UTF-8",
       {"tap", "OK"},
       [](Connection& c) {
         c.readRequest();
         c.write(initializeAnswer + "\n");
         c.readRequest();
         c.write("{\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"\xff\"}]}}\n");
       },
       "",
       std::string(noAnswer),
       1,
       tapRequests},
      {"the answer is not a JSON object",
       {"tap", "OK"},
       test::replies({initializeAnswer, "[1,2]"}),
       "",
       std::string(noAnswer),
       1,
       tapRequests},
      {"hangs up after initialize: a tool",
       {"tap", "OK"},
       test::answerOnlyInitialize,
       "",
       std::string(noAnswer),
       1,
       tapRequests},
      // The listing without its answer is the usage line alone, and the run succeeds.
      {"hangs up after initialize: the listing",
       {"tools"},
       test::answerOnlyInitialize,
       usage,
       "",
       0,
       listingRequests},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange;
    RunOptions o;
    o.argv0 = "vt";
    o.timeout = 60s;
    auto run = exchange.run(c.script, c.args, o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.out == c.out) << run.out.substr(0, 200);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(exchange.received, c.received);
  }
}

// vt waits for the app in the system, not in a loop, whatever it waits for and whether or not a
// time limit bounds the wait: the app looks at vt while it waits, then hangs up, which ends the
// run.
TEST(Fault, WaitsForTheAppWithoutSpinning) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int answered;  // requests answered before the app goes quiet
    bool reads;    // whether the app reads on while it is quiet
    std::string out, err;
    int status;
  };
  // A call of 1.5 MiB, several times what the socket holds.
  std::vector<std::string> longCall = {"type"};
  for (int i = 0; i < 15; ++i)
    longCall.push_back("k" + std::to_string(i) + "=" + std::string(100'000, 'a'));
  const Case cases[] = {
      {"no answer to initialize", {"tap", "OK"}, 0, true, "", std::string(noAnswer), 1},
      {"no answer to the call", {"tap", "OK"}, 1, true, "", std::string(noAnswer), 1},
      // A listing that never comes gives the usage alone, as for no app.
      {"no answer to the listing", {"tools"}, 1, true, usage, "", 0},
      {"a long call the app does not read", longCall, 1, false, "", std::string(noAnswer), 1},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& settings :
         {std::vector<std::string>{}, std::vector<std::string>{"VT_TIMEOUT=60"}}) {
      SCOPED_TRACE(c.name + (settings.empty() ? "" : ", " + settings.front()));
      const int looks = 50;
      std::optional<int> asleep;
      Exchange exchange;
      auto run = exchange.run(
          [&](Connection& con) {
            for (int i = 0; i < c.answered; ++i) {
              if (!con.readRequest()) return;
              con.write(initializeAnswer + "\n");
            }
            if (c.reads && !con.readRequest()) return;
            // Asleep at every look: one that polled now and then would be caught awake.
            auto vt = test::peerProcess(con.fd);
            if (vt) asleep = test::looksAsleep(*vt, looks);
          },
          c.args, settings);
      if (!asleep) GTEST_SKIP() << "no /proc to tell whether vt sleeps";
      EXPECT_EQ(*asleep, looks) << "vt ran while it had nothing to do";
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(run.status, c.status);
    }
  }
}

TEST(Fault, StandardOutputThatCannotBeWritten) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string answer;
    bool closeStdout;
    std::string stdoutPath;
    std::string err;
    int status;
  };
  // A reader that has gone ends the run quietly, like a tool killed by SIGPIPE: `vt read_page |
  // head -1` prints no error. Only a run that had something to print fails.
  std::vector<Case> cases = {
      {"closed pipe: a text", {"tap", "OK"}, textAnswer("hi"), true, "", "", 1},
      {"closed pipe: the listing", {"tools"}, test::toolsAnswer("[]"), true, "", "", 1},
      {"closed pipe: the line of a saved picture",
       {"look", "--save", "shot.jpg"},
       test::callAnswer("[" + test::imageItem("jpeg") + "]"),
       true,
       "",
       "",
       1},
      {"closed pipe: nothing to print",
       {"look"},
       R"({"jsonrpc":"2.0","id":3,"result":{}})",
       true,
       "",
       "",
       0},
  };
  // A full disk, where the system has a device for it (macOS has none).
  const bool fullDevice = test::exists("/dev/full");
  if (fullDevice)
    cases.push_back({"full device",
                     {"tap", "OK"},
                     textAnswer("hi"),
                     false,
                     "/dev/full",
                     "Could not write to standard output: no space left on device.\n",
                     1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange;
    RunOptions o;
    o.closeStdout = c.closeStdout;
    o.stdoutPath = c.stdoutPath;
    auto run = exchange.run(test::replies({initializeAnswer, c.answer}), c.args, o);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
  if (!fullDevice) GTEST_SKIP() << "no /dev/full: the full-disk case was not run";
}

TEST(Fault, HostileWordsAndEnvironmentReachTheAppAsValidJson) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string sentText;  // the text the app must receive as arguments.text
  };
  const std::string longWord(100'000, 'w');
  const Case cases[] = {
      {"invalid UTF-8",
       {"type",
        "a\xff\xfe"
        "b"},
       {},
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"control characters",
       {"type", std::string("\x01\x1b[31m\t\r\n\x7f", 9)},
       {},
       std::string("\x01\x1b[31m\t\r\n\x7f", 9)},
      {"a 100,000-character word", {"type", longWord}, {}, longWord},
      {"hostile environment",
       {"type", "x"},
       {"VT_CLIENT=\xff\n", "VT_PHONE=" + std::string(100'000, 'p'), "XDG_DATA_HOME=\x01\xff"},
       "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange;
    RunOptions o;
    o.timeout = 60s;
    auto run = exchange.run(test::replies({initializeAnswer, textAnswer("ok")}), c.args, c.env, o);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ok\n");
    ASSERT_EQ(exchange.connections, 1u);
    std::string_view all = exchange.received;
    ASSERT_TRUE(all.starts_with(test::handshakeLines)) << all.substr(0, 200);
    auto request = all.substr(test::handshakeLines.size());
    auto call = parseMessage(request.substr(0, request.find('\n')));
    ASSERT_TRUE(call) << request.substr(0, 200);
    auto text = call->at("params").at("arguments").at("text");
    ASSERT_TRUE(text.is_string());
    EXPECT_TRUE(text.get_string() == c.sentText);
  }
}

}  // namespace
}  // namespace vt
