// The demo app's protocol answers, driven in the test's own process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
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

// Each row pairs one input line with the exact text of its answer, so the order of keys in an
// answer counts as much as its values. The rows run in order through one session, and the tool
// runner keeps a record, so the last check can tell which lines reached a tool.
TEST(DemoServer, AnswersEachKindOfLine) {
  std::vector<std::string> calls;
  // Records a call as the tool's name, a space and its arguments as JSON, for example `tap
  // {"text":5}`. The list is captured by reference, so it has to outlive the session that holds
  // the runner.
  ToolRunner runner = [&](std::string_view name, const object& arguments) {
    std::string call = std::string(name) + " ";
    appendJson(call, arguments);
    calls.push_back(call);
    // This empty result is what the rows with tap calls expect back unchanged:
    // `"content":[],"isError":false`. The server adds no fields of its own when a request names no
    // revision.
    return object{{"content", boost::json::array{}}, {"isError", false}};
  };
  // A ping whose params hold `count` small numbers, 16 bytes each once read.
  auto withNumbers = [](int count) {
    // The first number is already in the text, so the loop starts at 1 and adds one fewer: a count
    // of 3 gives `[0,0,0]`. For 100,000 the list is 199,999 characters. At 16 bytes a number its
    // values come to 1,600,000 bytes, still under the 2,097,152 in the error, so the row counts on
    // the budget covering more than the finished values.
    std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"n":[0)";
    for (int i = 1; i < count; ++i) line += ",0";
    return line + "]}}";
  };
  // A depth of 2 gives `[[]]`, which is well-formed JSON at whatever depth is asked for. The parse
  // error one level past the limit can therefore only come from the limit, while at the limit
  // itself the line parses and is then refused as a batch.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // No value means that nothing at all is sent back, which is different from an error answer. An
  // error repeats the request's id when that id is usable, even if the rest is wrong (see
  // `"jsonrpc":2` with id "a"), and has a null id when the line could not be read or the id is not
  // a text or a number.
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
  Session session{runner, {}, {}, {}};
  for (const auto& [line, expected] : cases) {
    // Some lines are huge, the longest about 200 KB, so only the first 100 characters go into the
    // failure message.
    SCOPED_TRACE(line.substr(0, 100));
    auto answer = answerLine(line, session);
    // This has to stop the test on a mismatch: past it, an answer implies an expected text, which
    // is what lets the next step dereference `expected`. A mismatch also leaves the remaining rows
    // unchecked.
    ASSERT_EQ(answer.has_value(), expected.has_value());
    if (answer) {
      // The table leaves out the line end, and messageLine has to add exactly one newline.
      EXPECT_EQ(messageLine(*answer), *expected + "\n");
    }
  }
  // Absent arguments reach the runner as an empty object, and `{"text":5}` goes through with its
  // odd type, so the server leaves the checking of single arguments to the tool. Unknown names,
  // arguments that are an array, and a tools/call without an id must leave no entry here.
  EXPECT_EQ(calls, (std::vector<std::string>{"tap {}", R"(tap {"text":5})"}));
}

// The rows fit one rule: the client gets the newest handshake revision without batches that is not
// later than the one it asked for. 2025-10-01 thus falls back to 2025-06-18. When there is none
// that early, as for 1999-01-01, or the value is no date or is missing, it gets the newest,
// 2025-11-25.
TEST(DemoServer, InitializeAgreesOnlyToRevisionsWithoutBatches) {
  // No row calls a tool, so the runner's empty result never reaches an answer.
  Session session{[](std::string_view, const object&) { return object{}; }, {}, {}, {}};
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
    // The same session is initialized again for each row, so a later handshake has to be answered
    // from its own params and not from an earlier agreement.
    auto answer = answerLine(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}", session);
    ASSERT_TRUE(answer);
    // if_object gives a null pointer for a value of another kind, so the next check can fail with
    // a message before the pointer is used.
    const object* result = answer->at("result").if_object();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(textOf(result->at("protocolVersion")), version);
    EXPECT_TRUE(result->at("capabilities").at("tools").is_object());
    EXPECT_EQ(textOf(result->at("serverInfo").at("name")), "vantorel-demo");
    // Only the kind of value is checked here. The number itself is pinned by `signature` in the
    // next test, which has to change along with the server's version.
    EXPECT_TRUE(result->at("serverInfo").at("version").is_string());
  }
}

// The revision is chosen anew for each request, from its `_meta` alone: stateless and handshake
// requests alternate on one session, and no initialize succeeds in between. A successful stateless
// answer carries resultType and the server's signature, and a handshake answer must carry neither.
TEST(DemoServer, AnswersEachRequestByTheRevisionItsMetaNames) {
  std::vector<std::string> calls;
  ToolRunner runner = [&](std::string_view name, const object&) {
    // Only names are kept, because this test asks which calls ran and not with what arguments.
    calls.emplace_back(name);
    return object{{"content", boost::json::array{object{{"type", "text"}, {"text", "Done."}}}},
                  {"isError", false}};
  };
  Session session{runner, {}, {}, {}};
  // params around `_meta`, with `rest` before it.
  auto request = [](std::string method, std::string meta, std::string rest = "") {
    // `rest` is pasted right before `_meta`, so it must be empty or end with a comma, as in
    // `"name":"look",`. `meta` is pasted in as raw JSON, which lets the rows pass an array or a
    // bare number there.
    return R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":{)" + rest +
           R"("_meta":)" + meta + "}}";
  };
  // The least `_meta` the stateless revision accepts. Leaving out the capabilities is an error,
  // even when there are none to name, while the client info may be absent but must be an object if
  // given.
  const std::string modern =
      R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  // The last field of a successful stateless result. It closes its own braces, so a row that ends
  // with it adds two more, one for the result and one for the whole answer.
  const std::string signature =
      R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"vantorel-demo","title":"Vantorel demo phone","version":"1.0.0"}})";
  // Newest first, and the message text in `supportedList` has to keep the same order. 2025-03-26
  // is left out on purpose, so naming it in `_meta` is refused, whereas initialize answers it with
  // an earlier revision.
  const std::string versions = R"(["2026-07-28","2025-11-25","2025-06-18","2024-11-05"])";
  // An expected refusal is put together from this start, the requested version, `supportedList`
  // and the requested version again as data. Both that start and the list leave objects open, so
  // the row's closing `}}}` ends the data, the error and the answer.
  const std::string unsupported =
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32022,"message":"Unsupported protocol version: )";
  const std::string supportedList =
      R"( (supported: 2026-07-28, 2025-11-25, 2025-06-18, 2024-11-05).","data":{"supported":)" +
      versions;
  // Some rows also fix the order of the checks. `2026-7-28` is reported as malformed and not as
  // unsupported, so the form of the date comes first. `1900-01-01` comes without capabilities and
  // is still reported as unsupported, so the version is judged before the capabilities are looked
  // for.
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
    // Every row has an id, so silence is wrong for each of them, errors included.
    ASSERT_TRUE(answer);
    EXPECT_EQ(messageLine(*answer), expected + "\n");
  }
  // Only the good calls ran a tool.
  EXPECT_EQ(calls, (std::vector<std::string>{"look", "look"}));

  // tools/list: the same tools in either revision; the stateless answer also says it is
  // complete, how long it keeps and who we are.
  auto handshake = answerLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", session);
  // It differs from the handshake request above only in its id and `_meta`, so differences between
  // the two results come from the revision.
  auto stateless = answerLine(request("tools/list", modern), session);
  ASSERT_TRUE(handshake && stateless);
  object listed = stateless->at("result").as_object();
  EXPECT_EQ(textOf(listed.at("resultType")), "complete");
  // The value is in milliseconds: 3,600,000 is one hour, the same as in the server/discover
  // answer.
  EXPECT_EQ(listed.at("ttlMs"), 3'600'000);
  EXPECT_EQ(textOf(listed.at("cacheScope")), "public");
  EXPECT_EQ(textOf(listed.at("_meta").at("io.modelcontextprotocol/serverInfo").at("name")),
            "vantorel-demo");
  // Compares the whole arrays, so order, descriptions and schemas must match in both revisions,
  // not just the names.
  EXPECT_EQ(listed.at("tools"), handshake->at("result").at("tools"));
  // The sizes catch fields that slip in. A handshake result has `tools` alone, and a stateless one
  // has tools, resultType, ttlMs, cacheScope and `_meta`. Adding a field to either means changing
  // these counts.
  EXPECT_EQ(handshake->at("result").as_object().size(), 1u);
  EXPECT_EQ(listed.size(), 5u);
}

// The name in the log has an order of precedence. An announced name wins over everything and
// survives a later initialize. Without one, a stateless request uses only its own clientInfo, and
// a handshake request uses the name from initialize.
TEST(DemoServer, LearnsTheClientsNameAndTellsOfEachToolCall) {
  std::vector<std::string> told;
  Session session{
      [](std::string_view, const object&) {
        return object{{"content", boost::json::array{object{{"type", "text"}, {"text", "Done."}}}},
                      {"isError", false}};
      },
      {},
      {},
      {}};
  // The hook is told of calls that never reach the runner as well: the unknown tool `fly` and the
  // refused array for `hold` both get a line. Arguments that are not an object arrive here as an
  // empty one, hence `hold {}`.
  session.onToolCall = [&](std::string_view client, std::string_view tool, const object& arguments,
                           const object& answer) {
    // The time is passed in as text, which keeps the expected lines fixed. Long answer texts are
    // cut: in the row for `fly`, 120 characters reach just past "guide, " to the "r" of read_page,
    // and an ellipsis follows.
    told.push_back(toolCallLogLine("10:08:00", client, tool, arguments, answer));
  };
  // The order of the rows matters, since each builds on the names learned before it: moving the
  // announcement up would turn the earlier names into "agent". An empty expected text means the
  // hook must stay silent, as for initialize, ping and the announcement itself.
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
    // Without this, lines from earlier rows would pile up and the exact comparison below would
    // fail.
    told.clear();
    answerLine(line, session);
    // Comparing the whole list also shows that a call is told once and not twice.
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
  Session session{[](std::string_view, const object&) { return object{}; }, {}, {}, {}};
  auto answer = answerLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", session);
  ASSERT_TRUE(answer);
  // A reference into `answer`, which therefore has to stay alive and unchanged during the loop.
  const auto& tools = answer->at("result").at("tools").as_array();
  std::map<std::string, object> byName;
  for (const auto& tool : tools) {
    const object& entry = tool.as_object();
    EXPECT_FALSE(entry.at("description").as_string().empty());
    EXPECT_EQ(textOf(entry.at("inputSchema").at("type")), "object");
    EXPECT_TRUE(entry.at("inputSchema").at("properties").is_object());
    // Extra arguments are refused, and the schema says so.
    EXPECT_EQ(entry.at("inputSchema").at("additionalProperties"), boost::json::value(false));
    // Keeps a copy of each entry under its name for the lookups below. Two tools with the same
    // name would fall into one entry, and the count would then come out short.
    byName[std::string(entry.at("name").as_string())] = entry;
  }
  EXPECT_TRUE(byName.contains("look"));
  for (const auto& [name, key] : mainArguments) {
    SCOPED_TRACE(name);
    // This comes before the lookup because `operator[]` would add an empty entry for an unknown
    // name, and reading its schema would then throw instead of naming the missing tool.
    ASSERT_TRUE(byName.contains(std::string(name)));
    const object& properties =
        byName[std::string(name)].at("inputSchema").at("properties").as_object();
    EXPECT_TRUE(properties.contains(key));
  }
  // The same fifteen names are spelled out in the "Unknown tool" texts of the tests above, so
  // adding or removing a tool changes those as well as this number.
  EXPECT_EQ(byName.size(), 15u);
  std::string steps;
  // appendJson adds to the end of the string, so it starts out empty. Comparing text and not
  // values makes the order of the schema's keys part of the check.
  appendJson(steps, byName["swipe"].at("inputSchema").at("properties").at("steps"));
  EXPECT_EQ(steps,
            R"({"anyOf":[{"type":"array","items":{"anyOf":[{"type":"string"},)"
            R"({"type":"integer","minimum":1,"maximum":20}]}},)"
            R"({"type":"integer","minimum":1,"maximum":20}],)"
            R"("description":"Several swipes, in order: a direction, or a count of swipes in )"
            R"(direction (up when none is given); at most 20 swipes"})");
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
