// The demo app's protocol answers, driven in the test's own process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "json_reader.h"
#include "json_writer.h"
#include "message_lines.h"
#include "phone.h"
#include "server.h"
#include "support/demo.h"
#include "support/peer.h"
#include "tools.h"
#include "words.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using boost::json::object;
using test::jsonObject;
using test::textOf;

TEST(DemoServer, AnswersEachKindOfLine) {
  std::vector<std::string> calls;
  ToolRunner runner = [&](std::string_view name, const object& arguments) {
    std::string call = std::string(name) + " ";
    appendJson(call, arguments);
    calls.push_back(call);
    return object{{"content", boost::json::array{}}, {"isError", false}};
  };
  // A ping whose params hold `count` small numbers, 16 bytes each once read.
  auto withNumbers = [](int count) {
    std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"n":[0)";
    for (int i = 1; i < count; ++i) line += ",0";
    return line + "]}}";
  };
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"not json",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the line is not JSON."}})"},
      // The parse's memory budget: 20,000 numbers fit, 100,000 (200 KB of JSON, far below the
      // longest line) do not.
      {withNumbers(20'000), R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {withNumbers(100'000),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: the message would take more than 2097152 bytes of memory."}})"},
      // vt's reader: the last of duplicate keys wins, and nesting stops at maxJsonDepth.
      {R"({"jsonrpc":"2.0","id":1,"method":"nope","id":"last","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"last","result":{}})"},
      {nested(maxJsonDepth),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: batches are not taken; send one JSON object a line."}})"},
      {nested(maxJsonDepth + 1),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the line is not JSON."}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the line is not JSON."}})"},
      // No revision we serve has batches.
      {"[1,2]",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: batches are not taken; send one JSON object a line."}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: batches are not taken; send one JSON object a line."}})"},
      {"5",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: a message must be one JSON object."}})"},
      {R"({"id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\"."}})"},
      {R"({"jsonrpc":2,"id":"a","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\"."}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":5})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid request: method must be a text."}})"},
      {R"({"jsonrpc":"2.0","id":2})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid request: method must be a text."}})"},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: id must be a text or a number."}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: id must be a text or a number."}})"},
      // Any JSON number or text is an id, and comes back as it was.
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1.5,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", R"({"jsonrpc":"2.0","id":-7,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":2.5e-3,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":0.0025,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"","method":"ping"})", R"({"jsonrpc":"2.0","id":"","result":{}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":3})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request: params must be an object."}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"x","result":{}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"arguments":{}}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Invalid params: tools/call needs the tool's name."}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"tap","arguments":[1]}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"The arguments must be a JSON object."}],"isError":true}})"},
      // An unknown tool is a protocol error (MCP's tools page), and runs nothing.
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"fly","arguments":{}}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Unknown tool: fly. Tools: look, tap, find, type, wait, press, open_app, wait_for_app, swipe, scroll, use_phone, guide, read_page, hold, ask_user."}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"Tap"}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Unknown tool: Tap. Tools: look, tap, find, type, wait, press, open_app, wait_for_app, swipe, scroll, use_phone, guide, read_page, hold, ask_user."}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"tap"}})",
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"tap","arguments":{"text":5}}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[],"isError":false}})"},
      // Notifications, responses and blank lines get no answer.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"agent","phone":""}})",
       std::nullopt},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"tap"}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":9,"result":{}})", std::nullopt},
      {"", std::nullopt},
      {" \r", std::nullopt},
  };
  Session session;
  session.runTool = runner;
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line.substr(0, 100));
    auto answer = answerLine(line, session);
    ASSERT_EQ(answer.has_value(), expected.has_value());
    if (answer) {
      EXPECT_EQ(messageLine(*answer), *expected + "\n");
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"tap {}", R"(tap {"text":5})"}));
}

TEST(DemoServer, InitializeAgreesOnlyToRevisionsWithoutBatches) {
  Session session;
  session.runTool = [](std::string_view, const object&) { return object{}; };
  const std::pair<std::string, std::string> cases[] = {
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      // 2025-03-26 has batches: its client gets the revision before it, which it also speaks.
      {R"({"protocolVersion":"2025-03-26"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-10-01"})", "2025-06-18"},
      // A stateless revision has no handshake: its client gets the newest one that has.
      {R"({"protocolVersion":"2026-07-28"})", "2025-11-25"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":"1999-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":"latest"})", "2025-11-25"},
      {R"({"protocolVersion":7})", "2025-11-25"},
      {"{}", "2025-11-25"},
  };
  for (const auto& [params, version] : cases) {
    SCOPED_TRACE(params);
    auto answer = answerLine(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}", session);
    ASSERT_TRUE(answer);
    const object* result = answer->at("result").if_object();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(textOf(result->at("protocolVersion")), version);
    EXPECT_TRUE(result->at("capabilities").at("tools").is_object());
    EXPECT_EQ(textOf(result->at("serverInfo").at("name")), "vantorel-demo");
    EXPECT_TRUE(result->at("serverInfo").at("version").is_string());
  }
}

TEST(DemoServer, AnswersEachRequestByTheRevisionItsMetaNames) {
  std::vector<std::string> calls;
  ToolRunner runner = [&](std::string_view name, const object&) {
    calls.emplace_back(name);
    return object{{"content", boost::json::array{object{{"type", "text"}, {"text", "Done."}}}},
                  {"isError", false}};
  };
  Session session;
  session.runTool = runner;
  // params around `_meta`, with `rest` before it.
  auto request = [](std::string method, std::string meta, std::string rest = "") {
    return R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":{)" + rest +
           R"("_meta":)" + meta + "}}";
  };
  const std::string modern =
      R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  const std::string signature =
      R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"vantorel-demo","title":"Vantorel demo phone","version":"1.0.0"}})";
  const std::string versions = R"(["2026-07-28","2025-11-25","2025-06-18","2024-11-05"])";
  const std::string unsupported =
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32022,"message":"Unsupported protocol version: )";
  const std::string supportedList =
      R"( (supported: 2026-07-28, 2025-11-25, 2025-06-18, 2024-11-05).","data":{"supported":)" +
      versions;
  const std::pair<std::string, std::string> cases[] = {
      {request("server/discover", modern),
       R"({"jsonrpc":"2.0","id":7,"result":{"supportedVersions":)" + versions +
           R"(,"capabilities":{"tools":{}},"instructions":"A simulated phone for trying vt. Start with read_page or look to see the screen, open_app to open an app, tap a label to act on it, type into the focused field.","ttlMs":3600000,"cacheScope":"public","resultType":"complete",)" +
           signature + "}}"},
      {request("tools/call", modern, R"("name":"look",)"),
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"Done."}],"isError":false,"resultType":"complete",)" +
           signature + "}}"},
      {request("tools/call", modern, R"("name":"tap","arguments":5,)"),
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"The arguments must be a JSON object."}],"isError":true,"resultType":"complete",)" +
           signature + "}}"},
      // Errors are errors in either revision.
      {request("tools/call", modern, R"("name":"fly",)"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Unknown tool: fly. Tools: look, tap, find, type, wait, press, open_app, wait_for_app, swipe, scroll, use_phone, guide, read_page, hold, ask_user."}})"},
      // The stateless revision has no ping.
      {request("ping", modern),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {request("logging/setLevel", modern, R"("level":"info",)"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: logging/setLevel"}})"},
      // A version we do not serve, later or earlier, gets the list of those we do.
      {request(
           "tools/list",
           R"({"io.modelcontextprotocol/protocolVersion":"2027-01-01","io.modelcontextprotocol/clientCapabilities":{}})"),
       unsupported + "2027-01-01" + supportedList + R"(,"requested":"2027-01-01"}}})"},
      {request("server/discover", R"({"io.modelcontextprotocol/protocolVersion":"1900-01-01"})"),
       unsupported + "1900-01-01" + supportedList + R"(,"requested":"1900-01-01"}}})"},
      {request("tools/call", R"({"io.modelcontextprotocol/protocolVersion":"2025-03-26"})",
               R"("name":"look",)"),
       unsupported + "2025-03-26" + supportedList + R"(,"requested":"2025-03-26"}}})"},
      // A handshake revision named in _meta is served as it always was.
      {request("ping", R"({"io.modelcontextprotocol/protocolVersion":"2025-06-18"})"),
       R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {request("tools/call", R"({"progressToken":"p1"})", R"("name":"look",)"),
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"Done."}],"isError":false}})"},
      // Wrong _meta: a clear error, whatever the method.
      {request("tools/list", "[]"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: _meta must be an object."}})"},
      {request("initialize", "5", R"("protocolVersion":"2025-11-25",)"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: _meta must be an object."}})"},
      {request(
           "tools/list",
           R"({"io.modelcontextprotocol/protocolVersion":"2026-7-28","io.modelcontextprotocol/clientCapabilities":{}})"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: _meta's io.modelcontextprotocol/protocolVersion must be a revision date such as \"2026-07-28\"."}})"},
      {request(
           "tools/list",
           R"({"io.modelcontextprotocol/protocolVersion":20260728,"io.modelcontextprotocol/clientCapabilities":{}})"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: _meta's io.modelcontextprotocol/protocolVersion must be a revision date such as \"2026-07-28\"."}})"},
      {request("tools/list", R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28"})"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: _meta's io.modelcontextprotocol/clientCapabilities is missing; it is an object, {} for none."}})"},
      {request(
           "tools/call",
           R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]})",
           R"("name":"look",)"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: _meta's io.modelcontextprotocol/clientCapabilities must be an object."}})"},
      {request(
           "tools/list",
           R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":"me"})"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: _meta's io.modelcontextprotocol/clientInfo must be an object."}})"},
      // server/discover belongs to the stateless revision: without one it is malformed.
      {R"({"jsonrpc":"2.0","id":7,"method":"server/discover"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: server/discover needs _meta with io.modelcontextprotocol/protocolVersion and io.modelcontextprotocol/clientCapabilities."}})"},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    auto answer = answerLine(line, session);
    ASSERT_TRUE(answer);
    EXPECT_EQ(messageLine(*answer), expected + "\n");
  }
  // Only the good calls ran a tool.
  EXPECT_EQ(calls, (std::vector<std::string>{"look", "look"}));

  // tools/list: the same tools in either revision; the stateless answer also says it is
  // complete, how long it keeps and who we are.
  auto handshake = answerLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", session);
  auto stateless = answerLine(request("tools/list", modern), session);
  ASSERT_TRUE(handshake && stateless);
  object listed = stateless->at("result").as_object();
  EXPECT_EQ(textOf(listed.at("resultType")), "complete");
  EXPECT_EQ(listed.at("ttlMs"), 3'600'000);
  EXPECT_EQ(textOf(listed.at("cacheScope")), "public");
  EXPECT_EQ(textOf(listed.at("_meta").at("io.modelcontextprotocol/serverInfo").at("name")),
            "vantorel-demo");
  EXPECT_EQ(listed.at("tools"), handshake->at("result").at("tools"));
  EXPECT_EQ(handshake->at("result").as_object().size(), 1u);
  EXPECT_EQ(listed.size(), 5u);
}

TEST(DemoServer, LearnsTheClientsNameAndTellsOfEachToolCall) {
  std::vector<std::string> told;
  Session session;
  session.runTool = [](std::string_view, const object&) {
    return object{{"content", boost::json::array{object{{"type", "text"}, {"text", "Done."}}}},
                  {"isError", false}};
  };
  session.onToolCall = [&](std::string_view client, std::string_view tool, const object& arguments,
                           const object& answer) {
    told.push_back(toolCallLogLine("10:08:00", client, tool, arguments, answer));
  };
  const std::pair<std::string, std::string> lines[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"look"}})",
       "10:08:00  (unnamed client)  look {}  ->  ok: Done.\n"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"sdk"}}})",
       ""},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tap","arguments":{"x":1}}})",
       "10:08:00  sdk  tap {\"x\":1}  ->  ok: Done.\n"},
      // A stateless request names its client itself, or nobody: nothing comes from initialize.
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"look","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"modern","version":"2"}}}})",
       "10:08:00  modern  look {}  ->  ok: Done.\n"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"look","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
       "10:08:00  (unnamed client)  look {}  ->  ok: Done.\n"},
      // vt's announcement names the agent, over its clientInfo.
      {R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"agent","phone":""}})", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"fly"}})",
       "10:08:00  agent  fly {}  ->  error -32602: Unknown tool: fly. Tools: look, tap, find, "
       "type, "
       "wait, press, open_app, wait_for_app, swipe, scroll, use_phone, guide, r\u2026\n"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"x"}}})",
       ""},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"hold","arguments":[]}})",
       "10:08:00  agent  hold {}  ->  failed: The arguments must be a JSON object.\n"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"look","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"modern","version":"2"}}}})",
       "10:08:00  agent  look {}  ->  ok: Done.\n"},
  };
  for (const auto& [line, logged] : lines) {
    SCOPED_TRACE(line);
    told.clear();
    answerLine(line, session);
    EXPECT_EQ(told, logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{logged});
  }
}

TEST(DemoServer, LogLinesShowTheOutcomeAndNoControlCharacters) {
  auto result = [](std::string content, bool isError) {
    return jsonObject(R"({"jsonrpc":"2.0","id":1,"result":{"content":)" + content +
                      R"(,"isError":)" + (isError ? "true" : "false") + "}}");
  };
  // The arguments are kept as JSON text and parsed when the row is checked. The answer is the
  // whole response, because the outcome may come from its result or from its error.
  struct Row {
    std::string client, tool, arguments;
    object answer;
    std::string line;
  };
  // The outcome reads "ok", "failed" when isError is true, or "error" with its code. The colon
  // appears only when there is text to show, and of that text only the first line: "No x." stands
  // for two lines. A picture is mentioned but its data is never printed. DEL and U+009B count as
  // control characters too, and each becomes a single "?".
  const std::vector<Row> rows = {
      {"vt", "tap", R"({"text":"Wi-Fi"})",
       result(R"([{"type":"text","text":"Wi-Fi is now off."}])", false),
       "12:00:01  vt  tap {\"text\":\"Wi-Fi\"}  ->  ok: Wi-Fi is now off.\n"},
      {"vt", "look", "{}",
       result(
           R"([{"type":"text","text":"Screen: Home."},{"type":"image","data":"","mimeType":"image/jpeg"}])",
           false),
       "12:00:01  vt  look {}  ->  ok: Screen: Home. (and a picture)\n"},
      {"vt", "find", R"({"text":"x"})", result(R"([{"type":"text","text":"No x.\nMore."}])", true),
       "12:00:01  vt  find {\"text\":\"x\"}  ->  failed: No x.\n"},
      {"vt", "hold", "{}", result("[]", false), "12:00:01  vt  hold {}  ->  ok\n"},
      {"vt", "hold", "{}", jsonObject(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602}})"),
       "12:00:01  vt  hold {}  ->  error -32602\n"},
      // Whatever a client sends, the terminal gets no escape sequence: arguments come as JSON,
      // names and texts with "?" for each control character.
      {"\x1b]0;owned\x07", "t\x1b[2Jap", R"({"text":"\u001b[31m"})",
       result("[{\"type\":\"text\",\"text\":\"a\\u009bb\\u007f\"}]", false),
       "12:00:01  ?]0;owned?  t?[2Jap {\"text\":\"\\u001b[31m\"}  ->  ok: a?b?\n"},
      {"vt", "type", "{}",
       result("[{\"type\":\"text\",\"text\":\"" + std::string(200, 'a') + "\"}]", false),
       "12:00:01  vt  type {}  ->  ok: " + std::string(120, 'a') + "\u2026\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(
        toolCallLogLine("12:00:01", row.client, row.tool, jsonObject(row.arguments), row.answer),
        row.line);
  }
}

TEST(DemoServer, ListsEveryToolTheClientNamesWithASchema) {
  // Each tool takes its main argument under the key of vt's own main-argument table.
  Session session;
  session.runTool = [](std::string_view, const object&) { return object{}; };
  auto answer = answerLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", session);
  ASSERT_TRUE(answer);
  const auto& tools = answer->at("result").at("tools").as_array();
  std::map<std::string, object> byName;
  for (const auto& tool : tools) {
    const object& entry = tool.as_object();
    EXPECT_FALSE(entry.at("description").as_string().empty());
    EXPECT_EQ(textOf(entry.at("inputSchema").at("type")), "object");
    EXPECT_TRUE(entry.at("inputSchema").at("properties").is_object());
    // Extra arguments are refused, and the schema says so.
    EXPECT_EQ(entry.at("inputSchema").at("additionalProperties"), boost::json::value(false));
    byName[std::string(entry.at("name").as_string())] = entry;
  }
  EXPECT_TRUE(byName.contains("look"));
  for (const auto& [name, key] : mainArguments) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(byName.contains(std::string(name)));
    const object& properties =
        byName[std::string(name)].at("inputSchema").at("properties").as_object();
    EXPECT_TRUE(properties.contains(key));
  }
  EXPECT_EQ(byName.size(), 15u);
  std::string steps;
  appendJson(steps, byName["swipe"].at("inputSchema").at("properties").at("steps"));
  EXPECT_EQ(steps,
            R"({"anyOf":[{"type":"array","items":{"anyOf":[{"type":"string",)"
            R"("enum":["up","down","left","right"]},)"
            R"({"type":"integer","minimum":1,"maximum":20}]}},)"
            R"({"type":"integer","minimum":1,"maximum":20}],)"
            R"("description":"Several swipes, in order: a direction, or a count of swipes in )"
            R"(direction (up when none is given); at most 20 swipes"})");

  // The closed sets are listed, so that clients can offer them; texts without one are free.
  auto enumOf = [&](const std::string& tool, const std::string& key) {
    const object& property = byName[tool].at("inputSchema").at("properties").at(key).as_object();
    std::string out;
    if (const auto* values = property.if_contains("enum")) appendJson(out, *values);
    return out;
  };
  const std::string apps = R"(["Settings","Messages","Contacts","Notes","Clock","Photos"])";
  const std::tuple<std::string, std::string, std::string> enums[] = {
      {"swipe", "direction", R"(["up","down","left","right"])"},
      {"scroll", "direction", R"(["up","down"])"},
      {"press", "key", R"(["home","back","enter","delete"])"},
      {"open_app", "name", apps},
      {"wait_for_app", "name", apps},
      {"guide", "app", apps},
      {"use_phone", "phone", R"(["Demo Phone"])"},
      {"tap", "text", ""},
      {"type", "text", ""},
      {"ask_user", "question", ""},
  };
  for (const auto& [tool, key, values] : enums) {
    SCOPED_TRACE(tool + " " + key);
    EXPECT_EQ(enumOf(tool, key), values);
  }
}

// Every value a schema lists is one its tool takes.
TEST(DemoServer, EveryListedValueIsTakenByItsTool) {
  Session session;
  session.runTool = [](std::string_view, const object&) { return object{}; };
  auto answer = answerLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", session);
  ASSERT_TRUE(answer);
  int listed = 0;
  for (const auto& tool : answer->at("result").at("tools").as_array()) {
    const std::string name(tool.at("name").as_string());
    for (const auto& [key, property] : tool.at("inputSchema").at("properties").as_object()) {
      const auto* values = property.as_object().if_contains("enum");
      if (values == nullptr) continue;
      for (const auto& allowed : values->as_array()) {
        SCOPED_TRACE(name + " " + std::string(key) + "=" + textOf(allowed));
        Phone phone = newPhone();
        object arguments{{key, allowed}};
        if (name == "wait_for_app") arguments["timeout"] = 0;
        ToolOutcome outcome = callTool(phone, name, arguments);
        ASSERT_FALSE(outcome.texts.empty());
        for (std::string_view refusal : {"Unknown ", "No app named", "No phone named"})
          EXPECT_EQ(outcome.texts.front().find(refusal), std::string::npos)
              << outcome.texts.front();
        ++listed;
      }
    }
  }
  EXPECT_GT(listed, 0);
}

// One host serves all the calls, so each step sees the phone as the steps before left it, starting
// from the home screen.
TEST(DemoServer, ToolCallsDriveTheSharedPhone) {
  PhoneHost host;
  object look = runTool(host, "look", {});
  const auto& content = look.at("content").as_array();
  // Stops here on a wrong count, since both entries are read by index below.
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(textOf(content[0].at("text")), "Screen: Home.");
  EXPECT_EQ(textOf(content[1].at("type")), "image");
  EXPECT_EQ(textOf(content[1].at("mimeType")), "image/jpeg");
  // Three bytes make exactly four base64 characters, so this prefix depends on nothing after them:
  // FF D8 FF splits into the six-bit values 63, 61, 35 and 63, which are "/", "9", "j" and "/".
  EXPECT_TRUE(content[1].at("data").as_string().starts_with("/9j/"));  // FF D8 FF
  EXPECT_EQ(look.at("isError"), boost::json::value(false));

  // A wait that runs out is a tool result with isError set, not a protocol error, and its text
  // repeats the timeout that was asked for. The short timeout keeps the test quick.
  object timedOut = runTool(host, "wait", jsonObject(R"({"text":"Nowhere","timeout":0.2})"));
  EXPECT_EQ(timedOut.at("isError"), boost::json::value(true));
  EXPECT_EQ(textOf(timedOut.at("content").at(0).at("text")),
            "\u201cNowhere\u201d did not show within 0.2 s.");

  // A wait holds no lock while it waits: another client opens the app it waits for.
  object waited;
  std::promise<std::optional<pid_t>> waiterId;
  // The thread hands over its id before it starts the call, because the call may block for up to
  // 30 seconds and the main thread needs the id to watch it fall asleep.
  std::thread waiter([&] {
    waiterId.set_value(test::threadId());
    waited = runTool(host, "wait_for_app", jsonObject(R"({"name":"Notes","timeout":30})"));
  });
  // Asleep, the waiter has found Notes behind and waits for it. (Where /proc cannot tell, it is
  // given no head start, and may find Notes in front already.)
  if (auto id = waiterId.get_future().get()) test::looksAsleep(*id, 1);
  // If the waiter kept the phone locked, this call could not get through until the 30 seconds were
  // up, and the wait would then fail instead of finding Notes.
  object opened = runTool(host, "open_app", jsonObject(R"({"name":"Notes"})"));
  // Only after the join may `waited` be read, since the other thread writes it. Nothing between
  // the thread's start and this line may leave the test early, an ASSERT included: destroying a
  // thread that was not joined ends the whole process.
  waiter.join();
  EXPECT_EQ(opened.at("isError"), boost::json::value(false));
  EXPECT_EQ(waited.at("isError"), boost::json::value(false));
  EXPECT_EQ(textOf(waited.at("content").at(0).at("text")), "Notes is in front.");
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(DemoServer, IdsComeBackAsTheyWereWritten) {
  Session session;
  session.runTool = [](std::string_view, const object&) {
    return object{{"content", boost::json::array{}}, {"isError", false}};
  };
  const std::string ids[] = {
      "18446744073709551616",
      "123456789012345678901234567890",
      "1.5e300",
      "1.0",
      "-0",
      "-7",
      "2.5e-3",
      "1E2",
      R"("")",
      R"("a\"b\u0063\/\ud83d\ude00")",
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    // Each kind of answer: a result, a tool's result, an error.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"},
        {R"({"method":"tools/call", "id" : )" + id +
             R"( ,"jsonrpc":"2.0","params":{"name":"look"}})",
         R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[],"isError":false}})"},
        {R"({"jsonrpc":"2.0","id":0,"method":"nope","id":)" + id + "}",
         R"({"jsonrpc":"2.0","id":)" + id +
             R"(,"error":{"code":-32601,"message":"Method not found: nope"}})"},
    };
    for (const auto& [line, expected] : cases) {
      auto answer = answerLine(line, session);
      ASSERT_TRUE(answer) << line;
      EXPECT_EQ(answerText(*answer, line), expected + "\n");
    }
  }
  // An id that is no id is answered as null, whatever was written.
  const std::string bad = R"({"jsonrpc":"2.0","id":[1],"method":"ping"})";
  EXPECT_EQ(
      answerText(*answerLine(bad, session), bad),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: id must be a text or a number."}})"
      "\n");
}

TEST(DemoServer, ToolCallsAndTheirCancellationsAreToldFromTheRest) {
  const std::tuple<std::string, LineRole, std::string> rows[] = {
      {R"({"jsonrpc":"2.0","id":1e2,"method":"tools/call","params":{"name":"hold"}})",
       LineRole::toolCall, "1e2"},
      {R"({"jsonrpc":"2.0","id":"c","method":"tools/call"})", LineRole::toolCall, R"("c")"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1e2,"reason":"x"}})",
       LineRole::cancellation, "1e2"},
      // Answered at once: errors of every kind, and whatever is no tool call.
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})", LineRole::answer, ""},
      {R"({"jsonrpc":"1.0","id":1,"method":"tools/call"})", LineRole::answer, ""},
      {R"({"jsonrpc":"2.0","method":"tools/call"})", LineRole::answer, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", LineRole::answer, ""},
      {R"({"jsonrpc":"2.0","id":5,"method":"notifications/cancelled","params":{"requestId":1}})",
       LineRole::answer, ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})", LineRole::answer, ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"tools/call"}])", LineRole::answer, ""},
      {"not json", LineRole::answer, ""},
  };
  for (const auto& [line, role, id] : rows) {
    SCOPED_TRACE(line);
    LineKind kind = lineKind(line);
    EXPECT_EQ(kind.role, role);
    EXPECT_EQ(kind.id, id);
  }
}

// One connection served by serveConnection in the test's own process, on one end of a socket
// pair, with its tool calls logged to a pipe.
struct ServedConnection {
  explicit ServedConnection(PhoneHost& phoneHost) : host(phoneHost) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    EXPECT_EQ(::pipe(log), 0);
    host.logFd = log[1];
    client.fd = ends[0];
    ++host.connections;
    {
      std::lock_guard lock(host.servedMutex);
      host.idleSince[ends[1]] = std::chrono::steady_clock::now();
    }
    server = std::thread([this, fd = ends[1]] { serveConnection(fd, host); });
  }
  ~ServedConnection() {
    if (server.joinable()) end();
    ::close(client.fd);
    ::close(log[0]);
    ::close(log[1]);
  }
  ServedConnection(const ServedConnection&) = delete;
  ServedConnection& operator=(const ServedConnection&) = delete;

  bool send(const std::string& lines) { return client.write(lines); }
  /// The next line; none past 15 s, which a hold of 30 s that did not end early would take.
  std::optional<std::string> next() { return client.readLine(15s); }
  /// Ends the client's sending and waits for the connection to be served to its end; the tool
  /// calls it logged, one line each, without their times.
  std::string end() {
    ::shutdown(client.fd, SHUT_WR);
    server.join();
    std::string logged, out;
    char buffer[4096];
    ::fcntl(log[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(log[0], buffer, sizeof buffer)) > 0;)
      logged.append(buffer, static_cast<std::size_t>(n));
    std::istringstream lines(logged);
    for (std::string line; std::getline(lines, line);) out += line.substr(10) + "\n";
    return out;
  }

  PhoneHost& host;
  test::Connection client;
  std::thread server;
  int log[2] = {-1, -1};
};

std::string call(const std::string& id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}\n";
}

std::string cancellation(const std::string& id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id +
         R"(,"reason":"no longer needed"}})"
         "\n";
}

// A tool call's text answer for `id`.
std::string said(const std::string& id, const std::string& text, bool isError = false) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":")" +
         text + R"("}],"isError":)" + (isError ? "true" : "false") + "}}";
}

// A hold of 30 s runs while every other kind of request is answered, in the order they came;
// cancelled, it ends at once, unanswered, and the call queued behind it runs.
TEST(DemoServer, RequestsAreAnsweredWhileAToolCallRunsAndACancelledOneIsNeverAnswered) {
  PhoneHost host;
  ServedConnection connection(host);
  const std::string modern =
      R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-11-25","clientInfo":{"name":"t","version":"1"}}})"
      "\n";
  ASSERT_TRUE(connection.send(initialize));
  auto initialized = connection.next();
  ASSERT_TRUE(initialized && initialized->starts_with(R"({"jsonrpc":"2.0","id":4,"result":{)"));
  ASSERT_TRUE(connection.send(
      call(R"("hold")", "hold", R"({"seconds":30})") +
      call("2", "open_app", R"({"name":"Notes"})") +
      R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-11-25","clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"server/discover","params":{"_meta":)" +
      modern + "}}\n"));
  EXPECT_EQ(connection.next(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  for (const std::string id : {"3", "4", "5"}) {
    auto line = connection.next();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{)")) << *line;
  }
  // The call behind the hold waits for it: the hold's cancellation lets it run.
  ASSERT_TRUE(connection.send(cancellation(R"("hold")")));
  EXPECT_EQ(connection.next(), said("2", "Opened Notes."));
  ASSERT_TRUE(connection.send(call("6", "hold", R"({"seconds":0})")));
  EXPECT_EQ(connection.next(), said("6", "Held for 0 s."));
  // The hold was cancelled as it ran (or, on a slow machine, before its turn came).
  const std::string logged = connection.end();
  const std::string after =
      "t  open_app {\"name\":\"Notes\"}  ->  ok: Opened Notes.\n"
      "t  hold {\"seconds\":0}  ->  ok: Held for 0 s.\n";
  EXPECT_TRUE(logged == "t  hold {\"seconds\":30}  ->  failed: The call was cancelled.\n" + after ||
              logged == after)
      << logged;
}

// A queued call that is cancelled never starts; a cancellation of a call that has been
// answered, or of none, changes nothing. Ids are matched as they were written.
TEST(DemoServer, ACancelledCallThatWaitsNeverStarts) {
  PhoneHost host;
  ServedConnection connection(host);
  ASSERT_TRUE(connection.send(
      call("1", "hold", R"({"seconds":30})") +
      call("18446744073709551616", "wait_for_app", R"({"name":"Clock","timeout":60})") +
      call(R"("a\u0062")", "hold", R"({"seconds":30})") +
      call("18446744073709551617", "open_app", R"({"name":"Clock"})")));
  ASSERT_TRUE(connection.send(cancellation("18446744073709551616") + cancellation(R"("ab")") +
                              cancellation("7") + cancellation("1")));
  EXPECT_EQ(connection.next(), said("18446744073709551617", "Opened Clock."));
  ASSERT_TRUE(connection.send(cancellation("18446744073709551617") +
                              R"({"jsonrpc":"2.0","id":8,"method":"ping"})"
                              "\n"));
  EXPECT_EQ(connection.next(), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  // Neither call cancelled while it waited is logged: they never ran. (The first may still have
  // been waiting for its turn when its cancellation came.)
  const std::string logged = connection.end();
  const std::string opened =
      "(unnamed client)  open_app {\"name\":\"Clock\"}  ->  ok: Opened Clock.\n";
  EXPECT_TRUE(logged == opened ||
              logged ==
                  "(unnamed client)  hold {\"seconds\":30}  ->  failed: The call was "
                  "cancelled.\n" +
                      opened)
      << logged;
}

// Tool calls sent together run one after another, each on the phone the one before it left.
TEST(DemoServer, ToolCallsOnAConnectionRunInTheOrderTheyCame) {
  PhoneHost host;
  ServedConnection connection(host);
  ASSERT_TRUE(connection.send(
      call("1", "open_app", R"({"name":"Settings"})") + call("2", "tap", R"({"text":"Wi-Fi"})") +
      call("3", "tap", R"({"text":"Wi-Fi"})") + call("4", "press", R"({"key":"home"})")));
  EXPECT_EQ(connection.next(), said("1", "Opened Settings."));
  EXPECT_EQ(connection.next(), said("2", "Wi-Fi is now off."));
  EXPECT_EQ(connection.next(), said("3", "Wi-Fi is now on."));
  EXPECT_EQ(connection.next(), said("4", "Went to the home screen."));
  // Calls still waiting when the client stops sending are run and answered.
  ASSERT_TRUE(connection.send(call("5", "hold", R"({"seconds":0.1})") +
                              call("6", "guide", R"({"app":"Notes"})")));
  ::shutdown(connection.client.fd, SHUT_WR);
  EXPECT_EQ(connection.next(), said("5", "Held for 0.1 s."));
  auto guide = connection.next();
  ASSERT_TRUE(guide);
  EXPECT_TRUE(guide->starts_with(R"({"jsonrpc":"2.0","id":6,"result":)")) << *guide;
  EXPECT_EQ(connection.next(), std::nullopt);
}

// A line over the limit costs that line alone: its error comes as soon as it is known to be too
// long, the rest up to its line feed is dropped, and the next line is answered.
TEST(DemoServer, AnOverlongLineIsAnsweredWithAnErrorAndTheConnectionGoesOn) {
  const std::string tooLong =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: line longer than 1048576 bytes."}})";
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  auto padded = [&](std::size_t size) { return ping + std::string(size - ping.size(), ' '); };
  struct Row {
    std::string name;
    std::vector<std::string> writes;  // in turn, each once the answers before it came
    std::vector<std::string> answers;
  };
  const Row rows[] = {
      {"a request of the longest line", {padded(maxLineBytes) + "\n"}, {pong}},
      {"one byte more, line feed and all in one write",
       {padded(maxLineBytes + 1) + "\n" + ping + "\n"},
       {tooLong, pong}},
      {"three megabytes, the line feed after the error",
       {std::string(3 << 20, 'x'), std::string(3 << 20, 'x') + "\n" + ping + "\n"},
       {tooLong, pong}},
      {"two in a row",
       {std::string(maxLineBytes + 1, '[') + "\n" + std::string(maxLineBytes + 7, '"') + "\n" +
        ping + "\n"},
       {tooLong, tooLong, pong}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PhoneHost host;
    ServedConnection connection(host);
    std::size_t answered = 0;
    for (const auto& bytes : row.writes) {
      ASSERT_TRUE(connection.send(bytes));
      if (&bytes == &row.writes.front() && row.writes.size() > 1) {
        EXPECT_EQ(connection.next(), row.answers[answered++]);
      }
    }
    while (answered < row.answers.size()) EXPECT_EQ(connection.next(), row.answers[answered++]);
    EXPECT_EQ(connection.end(), "");
    EXPECT_EQ(connection.next(), std::nullopt);
  }
}

}  // namespace
}  // namespace vt
