// The real vt with its opt-in variables set, against a scripted app: time limits, refused values,
// no launch, JSON output and raw strings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base64.h"
#include "json_reader.h"
#include "support/bundle.h"
#include "support/exchange.h"
#include "support/peer.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RunOptions;

using test::callLine;
using test::Exchange;
using test::handshakeLines;
using test::initializeAnswer;

const std::string notAnswered = "No answer from Vantorel.\n";

// What a run whose time limit of `limit` ran out says while it waited for an answer.
std::string timeRanOut(const std::string& limit) {
  return "The time limit of " + limit + " (VT_TIMEOUT) ran out before Vantorel answered.\n" +
         notAnswered;
}

// An app that answers only the first `answered` requests, then reads on and never answers; with
// `chatty`, it sends a notification every 100 ms meanwhile, until vt has gone: a wait that each
// notification extended would never end.
test::Script silentAfter(int answered, bool chatty = false) {
  return [=](test::Connection& con) {
    for (int i = 0; i < answered; ++i) {
      if (!con.readRequest()) return;
      con.write(initializeAnswer + "\n");
    }
    if (!chatty) {
      con.readToEnd(20s);
      return;
    }
    while (con.write(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})"
                     "\n"))
      std::this_thread::sleep_for(100ms);
  };
}

// An app that answers initialize, then reads nothing more until the client has gone.
void stopsReading(test::Connection& con) {
  if (!con.readRequest()) return;
  con.write(initializeAnswer + "\n");
  con.awaitHangUp();
}

// A call of 1.5 MiB, several times what the socket holds, in words the system takes.
std::vector<std::string> longCall() {
  std::vector<std::string> args = {"type"};
  for (int i = 0; i < 15; ++i)
    args.push_back("k" + std::to_string(i) + "=" + std::string(100'000, 'a'));
  return args;
}

TEST(SettingsProcess, TimeLimitEndsAWaitForAnyAnswer) {
  struct Row {
    std::string name;
    test::Script script;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      // The request fills the socket's buffers: the write itself must not wait past the limit.
      {"a long request the app does not read", stopsReading, longCall()},
      {"no answer to initialize", silentAfter(0), {"tap", "Settings"}},
      {"no answer to the call", silentAfter(1), {"tap", "Settings"}},
      {"no answer to the listing", silentAfter(1), {"tools"}},
      {"notifications but no answer", silentAfter(1, true), {"hold", "3"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange exchange;
    auto result = exchange.run(row.script, row.args, {"VT_TIMEOUT=0.5"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, timeRanOut("0.5 s"));
    // The run's own time-out (30 s) only catches a wait that never ends; Fault tests that it
    // waits without spinning.
    EXPECT_FALSE(result.timedOut);
  }
}

// The limit is the run's, not each answer's: answers that each come within it, but not all of
// them together, end the run; with room for all of them, the same answers make the listing.
TEST(SettingsProcess, TimeLimitBoundsTheWholeRun) {
  auto slowAnswers = [](test::Connection& con) {
    const std::string tools = test::toolsAnswer("[]");
    for (const std::string& answer : {initializeAnswer, tools}) {
      if (!con.readRequest()) return;
      std::this_thread::sleep_for(700ms);
      if (!con.write(answer + "\n")) return;
    }
    con.readToEnd(20s);
  };
  struct Row {
    std::string limit;
    int status;
    std::string err;
  };
  const Row rows[] = {{"VT_TIMEOUT=1", 1, timeRanOut("1 s")}, {"VT_TIMEOUT=20", 0, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    Exchange exchange;
    auto result = exchange.run(slowAnswers, {"tools"}, {row.limit});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
  }
}

// Each opt-in setting, given a value that asks for no change, leaves a call the app answers as
// it is without it.
TEST(SettingsProcess, OptInSettingsChangeNothingWhenTheAppAnswers) {
  for (std::string setting : {"VT_TIMEOUT=5", "VT_NO_LAUNCH=yes"}) {
    SCOPED_TRACE(setting);
    Exchange exchange;
    auto result = exchange.run(
        test::replies({initializeAnswer, R"({"id":3,"result":{"content":[{"type":"text","text":)"
                                         R"("Tapped"}]}})"}),
        {"tap", "Settings"}, {setting});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Tapped\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(exchange.received, handshakeLines + callLine("tap", R"({"text":"Settings"})"));
  }
}

TEST(SettingsProcess, BadValuesAreRefusedBeforeAnythingIsSent) {
  struct Row {
    std::string setting;
    std::string err;
  };
  const Row rows[] = {
      {"VT_TIMEOUT=0",
       "VT_TIMEOUT must be a positive number of seconds, such as 5 or 0.5, not \u201C0\u201D.\n"},
      {"VT_TIMEOUT=1e3",
       "VT_TIMEOUT must be a positive number of seconds, such as 5 or 0.5, not \u201C1e3\u201D.\n"},
      {"VT_TIMEOUT=-1",
       "VT_TIMEOUT must be a positive number of seconds, such as 5 or 0.5, not \u201C-1\u201D.\n"},
      {"VT_TIMEOUT=inf",
       "VT_TIMEOUT must be a positive number of seconds, such as 5 or 0.5, not \u201Cinf\u201D.\n"},
      {"VT_OUTPUT=text", "VT_OUTPUT must be json, or unset for text, not \u201Ctext\u201D.\n"},
      {"VT_OUTPUT=Json", "VT_OUTPUT must be json, or unset for text, not \u201CJson\u201D.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    for (const auto& args : {std::vector<std::string>{"tap", "Settings"}, {"tools"}}) {
      Exchange exchange;
      auto result = exchange.run(test::replies({initializeAnswer}), args, {row.setting});
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, row.err);
      EXPECT_EQ(exchange.connections, 0u);
    }
  }
}

TEST(SettingsProcess, RelayModeIgnoresTheCommandModeSettings) {
  Exchange exchange;
  RunOptions options;
  options.stdinData = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  auto result = exchange.run([](test::Connection& con) { con.readToEnd(); }, {},
                             {"VT_TIMEOUT=abc", "VT_OUTPUT=xml", "VT_RAW_STRINGS=1"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(exchange.received, *options.stdinData);
}

TEST(SettingsProcess, NoLaunchFailsAtOnceAndStartsNothing) {
  test::WaitClock clock;
  for (const auto& args : {std::vector<std::string>{"tap", "Settings"}, {"tools"}, {}}) {
    SCOPED_TRACE(args.empty() ? "relay" : args.front());
    test::TempDir dir;
    RunOptions options;
    options.executable = test::makeBundle(dir);
    options.args = args;
    options.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "VT_MCP_SOCK=" + dir.file("app.sock"),
                   "FAKE_APP_RECORD=" + dir.file("record"), "VT_NO_LAUNCH=1"};
    options.timeout = 60s;
    // A stale socket file, as a killed app leaves it.
    ::close(test::listenOn(dir.file("app.sock")));
    auto result = test::runVt(options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, test::noAppAt(dir.file("app.sock"),
                                        ", and VT_NO_LAUNCH is set: vt neither started one nor "
                                        "waited"));
    EXPECT_TRUE(clock.waiting()) << "it waited for an app";
    EXPECT_FALSE(test::appStarted(dir));
  }
}

TEST(SettingsProcess, JsonOutputPrintsTheAnswerAsOneLine) {
  const std::string picture = R"({"type":"image","mimeType":"image/jpeg","data":")" +
                              encodeBase64("\xff\xd8 a picture") + R"("})";
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string answer;
    std::string expected;  // JSON, compared parsed
    int status;
  };
  const Row rows[] = {
      {"success with structured content and a picture",
       {"look", "--save", "s.jpg"},
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"Screen: Home"},)" +
           picture + R"(],"structuredContent":{"screen":"Home","items":[1,2.5]},"_meta":{"a":1}}})",
       R"({"content":[{"type":"text","text":"Screen: Home"},)" + picture +
           R"(],"structuredContent":{"screen":"Home","items":[1,2.5]},"_meta":{"a":1}})",
       0},
      {"isError",
       {"tap", "Nowhere"},
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"No Nowhere"}],)"
       R"("isError":true}})",
       R"({"content":[{"type":"text","text":"No Nowhere"}],"isError":true})",
       1},
      {"error",
       {"nope"},
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Unknown tool: nope"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: nope"}})",
       1},
      {"listing",
       {"tools"},
       R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"tap","description":"Tap",)"
       R"("inputSchema":{"type":"object","properties":{"text":{"type":"string"}}}}]}})",
       R"({"tools":[{"name":"tap","description":"Tap",)"
       R"("inputSchema":{"type":"object","properties":{"text":{"type":"string"}}}}]})",
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange exchange;
    auto result =
        exchange.run(test::replies({initializeAnswer, row.answer}), row.args, {"VT_OUTPUT=json"});
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, "");
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
    auto printed = parseJson(result.out);
    ASSERT_TRUE(printed) << result.out;
    EXPECT_EQ(*printed, *parseJson(row.expected));
    // Pictures stay in the JSON.
    EXPECT_FALSE(fs::exists(exchange.dir.file("s.jpg")));
    EXPECT_FALSE(fs::exists(exchange.defaultPicture));
  }
}

TEST(SettingsProcess, JsonListingWithoutAnAnswerIsNoAnswer) {
  Exchange exchange;
  // The app answers initialize, reads the listing request and hangs up.
  auto result = exchange.run(test::answerOnlyInitialize, {"tools"}, {"VT_OUTPUT=json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, notAnswered);
}

TEST(SettingsProcess, RawStringsSendWordsAsTyped) {
  struct Row {
    std::string setting;
    std::vector<std::string> args;
    std::string request;
    std::string err = "";
  };
  const Row rows[] = {
      {"VT_RAW_STRINGS=1", {"type", "12.30"}, callLine("type", R"({"text":"12.30"})")},
      {"VT_RAW_STRINGS=1",
       {"tap", "x=1e3", "y=0x10", "on=true", "steps=[1.50]", "--save", "1.jpg"},
       callLine("tap", R"({"x":"1e3","y":"0x10","on":true,"steps":[1.5]})"),
       "No picture came back: nothing was saved to 1.jpg.\n"},
      {"VT_RAW_STRINGS=1", {"hold", "3"}, callLine("hold", R"({"seconds":"3"})")},
      // Empty counts as unset: numbers as always.
      {"VT_RAW_STRINGS=", {"type", "12.30"}, callLine("type", R"({"text":12.3})")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    Exchange exchange;
    auto result = exchange.run(test::replies({initializeAnswer, R"({"id":3,"result":{}})"}),
                               row.args, {row.setting});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(exchange.received, handshakeLines + row.request);
  }
}

}  // namespace
}  // namespace vt
