#include "relay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "descriptors.h"
#include "message_lines.h"
#include "support/peer.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::RunOptions;

TEST(Relay, AnnouncementNamesTheAgentAndPhoneInValidUtf8) {
  struct Case {
    std::string client;
    std::optional<std::string> phone;
    std::string line;
  };
  const Case cases[] = {
      {"claude", "Pixel",
       R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"claude","phone":"Pixel"}})"
       "\n"},
      {"", std::nullopt,
       R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"","phone":""}})"
       "\n"},
      {"a\xff\"b", "\n",
       "{\"jsonrpc\":\"2.0\",\"method\":\"vantorel/client\",\"params\":{\"name\":\"a\xef\xbf\xbd"
       "\\\"b\",\"phone\":\"\\n\"}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(messageLine(announcement(c.client, c.phone)), c.line);
  }
}

std::vector<std::string> relayEnv(const test::TempDir& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path,
                                  "VT_MCP_SOCK=" + dir.file("app.sock")};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

TEST(Relay, AnnouncementIsTheFirstLineThenTheAgentsBytesUnchanged) {
  const std::string agentBytes = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n{half";
  struct Case {
    std::vector<std::string> env;
    std::string announced;
  };
  const Case cases[] = {
      {{"VT_CLIENT=agent", "VT_PHONE=p1"},
       R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"agent","phone":"p1"}})"
       "\n"},
      {{"VT_CLIENT="},
       R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"","phone":""}})"
       "\n"},
      {{"VT_CLIENT=\xc3(", "VT_PHONE=\xe2\x82"},
       "{\"jsonrpc\":\"2.0\",\"method\":\"vantorel/client\",\"params\":{\"name\":\"\xef\xbf\xbd(\","
       "\"phone\":\"\xef\xbf\xbd\"}}\n"},
      {{"VT_PHONE=p1"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    test::TempDir dir;
    test::ScriptedApp app(dir.file("app.sock"), [](test::Connection& con) { con.readToEnd(); });
    RunOptions o;
    o.env = relayEnv(dir, c.env);
    o.stdinData = agentBytes;
    auto run = test::runVt(o);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(app.transcripts(), std::vector<std::string>{c.announced + agentBytes});
  }
}

TEST(Relay, EndsWithStatusZeroWhicheverSideEnds) {
  struct Case {
    std::string name;
    bool appCloses;    // the app writes a line and closes; standard input stays open
    bool closeStdout;  // the agent has closed its reading end of our standard output
    std::string out;
  };
  const Case cases[] = {
      {"standard input at its end", false, false, ""},
      {"app closes", true, false, "bye\n"},
      {"agent closed standard output", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ScriptedApp app(dir.file("app.sock"), [&](test::Connection& con) {
      if (c.appCloses) {
        con.write("bye\n");
        return;
      }
      if (c.closeStdout) con.write("answer nobody reads\n");
      con.readToEnd(20s);
    });
    RunOptions o;
    o.env = relayEnv(dir);
    if (c.appCloses || c.closeStdout) {
      o.stdinData = "";
      o.keepStdinOpen = true;
    }
    o.closeStdout = c.closeStdout;
    o.timeout = 15s;
    auto run = test::runVt(o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Relay, BytesPassUnchangedBothWaysAtOnce) {
  struct Case {
    std::string name;
    std::string toApp, fromApp;
    std::size_t piece;  // the app writes in pieces of this size
  };
  const Case cases[] = {
      {"half lines and several lines per chunk", "{\"a\":1}\n{\"b\"", "{\"x\"", 3},
      {"not JSON", std::string("\0\xff\n\n\r\n", 6), std::string("\x00\x01\x02 not json\n", 13), 5},
      {"tens of megabytes each way", test::randomBytes(32 << 20, 1), test::randomBytes(32 << 20, 2),
       1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Hanging up ends the relay once everything has been read.
    test::ScriptedApp app(dir.file("app.sock"),
                          test::writeWhileReading(c.fromApp, c.piece, c.toApp.size()));
    RunOptions o;
    o.env = relayEnv(dir);
    o.stdinData = c.toApp;
    o.keepStdinOpen = true;
    o.timeout = 60s;
    auto run = test::runVt(o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == c.fromApp)
        << "standard output differs: " << run.out.size() << " of " << c.fromApp.size() << " bytes";
    auto transcripts = app.transcripts();
    ASSERT_EQ(transcripts.size(), 1u);
    EXPECT_TRUE(transcripts[0] == c.toApp)
        << "the app got " << transcripts[0].size() << " of " << c.toApp.size() << " bytes";
  }
}

// An agent that writes its requests and closes our input at once still gets every answer: the
// app is told that input has ended and the relay goes on until the app closes or falls quiet.
TEST(Relay, AnswersInFlightWhenInputEndsStillArrive) {
  const std::string requests =
      "{\"id\":1,\"method\":\"initialize\"}\n{\"id\":2,\"method\":\"tools/list\"}\n";
  const std::string echoed = test::randomBytes(300'000, 6);
  std::string drops;
  for (int i = 0; i < 15; ++i) drops += "drop " + std::to_string(i) + "\n";
  struct Case {
    std::string name;
    std::string stdinData;
    std::vector<std::string> env;
    test::Script app;  // stays open until vt has gone, unless it says otherwise
    std::string out;
  };
  const Case cases[] = {
      // Each answer is written only once the app has heard that input has ended.
      {"two requests answered late by an app that stays open",
       requests,
       {"VT_TIMEOUT=1"},
       [](test::Connection& con) {
         std::vector<std::string> lines;
         while (auto line = con.readLine(60s)) lines.push_back(*line);
         for (const auto& line : lines) con.write("answer to " + line + "\n");
         con.awaitHangUp();
       },
       "answer to {\"id\":1,\"method\":\"initialize\"}\n"
       "answer to {\"id\":2,\"method\":\"tools/list\"}\n"},
      {"an echo that closes when its input ends",
       echoed,
       {},
       [](test::Connection& con) {
         char buffer[65536];
         for (ssize_t n; (n = ::read(con.fd, buffer, sizeof buffer)) > 0;)
           con.write(std::string_view(buffer, static_cast<std::size_t>(n)));
       },
       echoed},
      // Answers a tenth of the quiet time apart, for longer than it in all: the quiet time
      // counts from the last answer, not from the end of input. (Only a stall of the whole
      // machine for most of a second between two of them could end the run early.)
      {"answers that drip for longer than the quiet time",
       "go\n",
       {"VT_TIMEOUT=1"},
       [](test::Connection& con) {
         con.readToEnd(60s);
         for (int i = 0; i < 15; ++i) {
           std::this_thread::sleep_for(100ms);
           con.write("drop " + std::to_string(i) + "\n");
         }
         con.awaitHangUp();
       },
       drops},
      {"an app that never answers nor closes",
       requests,
       {"VT_TIMEOUT=0.3"},
       [](test::Connection& con) { con.awaitHangUp(); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ScriptedApp app(dir.file("app.sock"), c.app);
    RunOptions o;
    o.env = relayEnv(dir, c.env);
    o.stdinData = c.stdinData;
    o.timeout = 60s;
    auto run = test::runVt(o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == c.out) << run.out.size() << " of " << c.out.size()
                                  << " bytes: " << run.out.substr(0, 200);
    EXPECT_EQ(run.err, "");
  }
}

// Without the descriptors it needs to hear that input has ended, the relay would cut the app's
// last answers off unseen: it says so and fails before sending anything.
TEST(Relay, WithoutDescriptorsToSpareItSaysSoAndSendsNothing) {
  if (test::emulated()) GTEST_SKIP() << "the shell would start vt without the emulator";
  const std::string request = "{\"id\":1,\"method\":\"initialize\"}\n";
  const std::string announced =
      R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"agent","phone":""}})"
      "\n";
  struct Case {
    int descriptors;  // ulimit -n
    std::string out, err;
    int status;
    std::string received;
  };
  const Case cases[] = {
      // Standard streams and the socket: no room for a pipe.
      {5, "", "Could not start the relay: " + errorReason(EMFILE) + ".\n", 1, ""},
      {16, "answer\nanswer\n", "", 0, announced + request},  // one for each line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptors);
    test::TempDir dir;
    test::ScriptedApp app(dir.file("app.sock"), [](test::Connection& con) {
      while (con.readLine(5s)) con.write("answer\n");
    });
    RunOptions o;
    o.executable = "/bin/sh";
    o.args = {"-c", "ulimit -n " + std::to_string(c.descriptors) + R"(; exec "$0")",
              test::vtExecutable()};
    o.env = relayEnv(dir, {"VT_CLIENT=agent"});
#ifdef VT_SANITIZED
    // The leak checker needs descriptors of its own at exit, which the limit leaves it none of.
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    o.stdinData = request;
    o.timeout = 20s;
    auto run = test::runVt(o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    app.stop();
    auto transcripts = app.transcripts();
    ASSERT_EQ(transcripts.size(), 1u);
    EXPECT_EQ(transcripts[0], c.received);
  }
}

// An agent may hand vt non-blocking pipes (the flag is shared with its own ends): a read with
// nothing yet, or a write to a full pipe, is waited for, never taken as the end.
TEST(Relay, NonBlockingPipesServedLateLoseNothing) {
  const std::string toApp = test::randomBytes(1 << 20, 3), fromApp = test::randomBytes(1 << 20, 4);
  test::TempDir dir;
  test::ScriptedApp app(dir.file("app.sock"),
                        test::writeWhileReading(fromApp, fromApp.size(), toApp.size()));
  RunOptions o;
  o.env = relayEnv(dir);
  o.stdinData = toApp;
  o.keepStdinOpen = true;
  o.nonBlockingStdio = true;
  o.stdinWriteDelay = 500ms;
  o.stdoutReadDelay = 1s;
  o.timeout = 30s;
  auto run = test::runVt(o);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == fromApp) << run.out.size() << " of " << fromApp.size() << " bytes";
  auto transcripts = app.transcripts();
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_TRUE(transcripts[0] == toApp) << transcripts[0].size() << " of " << toApp.size();
}

}  // namespace
}  // namespace vt
