// Faults at the process level: what the app, the standard streams and the command line can
// throw at vt, and the fallback or message each must give.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <thread>

#include "message_lines.h"
#include "support/files.h"
#include "support/peer.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::RunOptions;

constexpr std::string_view noAnswer = "No answer from Vantorel.\n";
const std::string initAnswer = R"({"jsonrpc":"2.0","id":1,"result":{}})";
std::string textAnswer(std::string_view text) {
  return messageLine({{"jsonrpc", "2.0"},
                      {"id", 3},
                      {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}});
}

RunOptions commandRun(const test::TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "TMPDIR=" + dir.path,
           "VT_MCP_SOCK=" + dir.file("app.sock")};
  o.args = std::move(args);
  o.timeout = 60s;
  return o;
}

TEST(Fault, WhatTheAppSendsBack) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    test::Script script;
    std::string out, err;
    int status;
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
         c.readLine();
         c.write(initAnswer + "\n");
         c.readLine();
         c.write(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"te)");
       },
       "",
       std::string(noAnswer),
       1},
      // The app's own notifications and requests are not answers: skipped before each answer.
      {"notifications and requests before each answer",
       {"tap", "OK"},
       [&](Connection& c) {
         c.readLine();
         c.write(notification + ping + initAnswer + "\n");
         c.readLine();
         c.write(ping);
         c.write(notification + textAnswer("late"));
         c.readToEnd();
       },
       "late\n",
       "",
       0},
      {"notifications before the listing",
       {"tools"},
       [&](Connection& c) {
         c.readLine();
         c.write(ping + initAnswer + "\n");
         c.readLine();
         c.write(notification + R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"tap"}]}})"
                                "\n");
         c.readToEnd();
       },
       "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n  tap  \n\n",
       "",
       0},
      {"an error answer after a notification fails the run",
       {"tap", "OK"},
       [&](Connection& c) {
         c.readLine();
         c.write(initAnswer + "\n");
         c.readLine();
         c.write(notification + R"({"jsonrpc":"2.0","id":3,"error":{"code":-1,"message":"no"}})"
                                "\n");
         c.readToEnd();
       },
       "no\n",
       "",
       1},
      {"a line that is not JSON is still no answer",
       {"tap", "OK"},
       [&](Connection& c) {
         c.readLine();
         c.write(initAnswer + "\n");
         c.readLine();
         c.write("progress: 50%\n" + textAnswer("late"));
         c.readToEnd();
       },
       "",
       std::string(noAnswer),
       1},
      {"several answers in one write",
       {"tap", "OK"},
       [](Connection& c) {
         c.readLine();
         c.write(initAnswer + "\n" + textAnswer("early"));
         c.readToEnd();
       },
       "early\n",
       "",
       0},
      {"a line of 8 MiB",
       {"read_page"},
       [&](Connection& c) {
         c.readLine();
         c.write(initAnswer + "\n");
         c.readLine();
         c.write(textAnswer(bigText));
         c.readToEnd();
       },
       bigText + "\n",
       "",
       0},
      {"accepts and closes at once: a tool",
       {"tap", "OK"},
       [](Connection&) {},
       "",
       std::string(noAnswer),
       1},
      {"accepts and closes at once: the listing",
       {"tools"},
       [](Connection&) {},
       "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n",
       "",
       0},
      {"answers with bytes that are not UTF-8",
       {"tap", "OK"},
       [](Connection& c) {
         c.readLine();
         c.write(initAnswer + "\n");
         c.readLine();
         c.write("{\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"\xff\"}]}}\n");
       },
       "",
       std::string(noAnswer),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ScriptedApp app(dir.file("app.sock"), c.script);
    RunOptions o = commandRun(dir, c.args);
    o.argv0 = "vt";
    o.executable = test::vtExecutable();
    auto run = test::runVt(o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.out == c.out) << run.out.substr(0, 200);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
}

// Memory refused while a line grows is no answer, not an abort; the run ends there.
TEST(Fault, ALineThatCannotBeHeldIsNoAnswer) {
#ifdef VT_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
#ifdef __APPLE__
  GTEST_SKIP() << "macOS does not enforce a limit on address space";
#endif
  if (test::emulated())
    GTEST_SKIP() << "the emulator maps the program's memory from its own reserve, past the limit";
  const std::string huge = textAnswer(std::string(200 << 20, 'x'));
  test::TempDir dir;
  test::ScriptedApp app(dir.file("app.sock"), [&](Connection& c) {
    c.readLine();
    c.write(initAnswer + "\n");
    c.readLine();
    c.write(huge);
  });
  RunOptions o = commandRun(dir, {"read_page"});
  o.addressSpaceLimit = 96ul << 20;
  auto run = test::runVt(o);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(noAnswer));
  EXPECT_EQ(run.status, 1);
}

TEST(Fault, AnAppThatNeverAnswersIsWaitedForWithoutSpinning) {
  test::TempDir dir;
  test::ScriptedApp app(dir.file("app.sock"), [](Connection& c) { c.readToEnd(5s); });
  RunOptions o = commandRun(dir, {"tap", "OK"});
  o.timeout = 2s;
  auto run = test::runVt(o);
  EXPECT_TRUE(run.timedOut);
  EXPECT_LT(run.cpuSeconds, 0.5);
}

TEST(Fault, StandardOutputThatCannotBeWritten) {
  struct Case {
    std::string name;
    bool closeStdout;
    std::string stdoutPath;
    std::string err;
  };
  std::vector<Case> cases = {
      // A reader that has gone ends the run quietly, like a tool killed by SIGPIPE.
      {"closed pipe", true, "", ""},
  };
  // A full disk, where the system has a device for it (macOS has none).
  const bool fullDevice = test::exists("/dev/full");
  if (fullDevice)
    cases.push_back({"full device", false, "/dev/full",
                     "Could not write to standard output: No space left on device\n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ScriptedApp app(dir.file("app.sock"), test::replies({initAnswer, textAnswer("hi")}));
    RunOptions o = commandRun(dir, {"tap", "OK"});
    o.closeStdout = c.closeStdout;
    o.stdoutPath = c.stdoutPath;
    auto run = test::runVt(o);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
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
    test::TempDir dir;
    test::ScriptedApp app(dir.file("app.sock"), test::replies({initAnswer, textAnswer("ok")}));
    RunOptions o = commandRun(dir, c.args);
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    auto run = test::runVt(o);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ok\n");
    auto transcripts = app.transcripts();
    ASSERT_EQ(transcripts.size(), 1u);
    std::string_view all = transcripts[0];
    auto second = all.substr(all.find('\n') + 1);
    auto call = parseMessage(second.substr(0, second.find('\n')));
    ASSERT_TRUE(call) << second.substr(0, 200);
    auto text = call->at("params").at("arguments").at("text");
    ASSERT_TRUE(text.is_string());
    EXPECT_TRUE(text.get_string() == c.sentText);
  }
}

TEST(Fault, ComplaintNamesAnInvalidWordInValidUtf8) {
  test::TempDir dir;
  test::ScriptedApp app(dir.file("app.sock"), test::replies({initAnswer}));
  auto run = test::runVt(commandRun(dir, {"Tap", "\xc3\x28"}));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "Don't know what to do with \xe2\x80\x9c\xef\xbf\xbd(\xe2\x80\x9d. Use key=value.\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace vt
