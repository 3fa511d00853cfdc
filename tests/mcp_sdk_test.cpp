// A real MCP client that nobody here wrote (the official TypeScript SDK, installed by npm into
// tests/node) drives vt in relay mode against a scripted app. Without Node or the SDK the test
// skips and says what is missing, so the suite also passes on a machine without Node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "answer.h"
#include "message_lines.h"
#include "support/peer.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

// Answers like an MCP server: initialize, tools/list, tools/call; notifications get nothing.
void mcpApp(test::Connection& connection) {
  while (auto line = connection.readLine(30s)) {
    auto message = parseMessage(*line);
    if (!message || !message->contains("id")) continue;
    std::string method = message->contains("method") && message->at("method").is_string()
                             ? std::string(message->at("method").get_string())
                             : "";
    boost::json::object result;
    if (method == "initialize") {
      result = {{"protocolVersion", message->at("params").at("protocolVersion")},
                {"capabilities", {{"tools", boost::json::object{}}}},
                {"serverInfo", {{"name", "scripted"}, {"version", "0.1"}}}};
    } else if (method == "tools/list") {
      result = {{"tools",
                 {{{"name", "tap"},
                   {"description", "Tap a label"},
                   {"inputSchema", {{"type", "object"}}}}}}};
    } else if (method == "tools/call") {
      std::string text = "called " + boost::json::serialize(message->at("params"));
      result = {{"content", {{{"type", "text"}, {"text", text}}}}};
    }
    connection.write(
        messageLine({{"jsonrpc", "2.0"}, {"id", message->at("id")}, {"result", result}}));
  }
}

// The first executable `name` in the folders of PATH, as a shell would find it; none when there
// is none.
std::optional<std::filesystem::path> findInPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (!folders.empty()) {
    auto colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? "" : folders.substr(colon + 1);
    // An empty entry means the working folder.
    auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return std::filesystem::absolute(candidate, error);
  }
  return std::nullopt;
}

TEST(McpSdk, OfficialStdioClientListsAndCallsToolsThroughVt) {
  if (test::emulated()) GTEST_SKIP() << "node would start vt itself, without the emulator";
  std::string nodeDir = std::string(VT_SOURCE_DIR) + "/tests/node";
  if (!std::filesystem::exists(nodeDir + "/node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "tests/node/node_modules is missing: run `npm install` in tests/node "
                    "(scripts/test does)";
  auto node = findInPath("node");
  if (!node) GTEST_SKIP() << "node is not on PATH";
  test::TempDir dir;
  test::ScriptedApp app(dir.file("app.sock"), mcpApp);
  test::RunOptions o;
  o.executable = node->string();
  o.argv0 = "node";
  o.args = {nodeDir + "/sdk_client.mjs", test::vtExecutable(), "tap", R"({"text":"Settings"})"};
  // The SDK starts vt by its absolute path; PATH only has to hold node's own folder.
  o.env = {"PATH=" + node->parent_path().string() + ":/usr/bin:/bin", "HOME=" + dir.path,
           "VT_MCP_SOCK=" + dir.file("app.sock"), "VT_CLIENT=sdk-test", "VT_PHONE=phone-1"};
  o.timeout = 60s;
  auto run = test::runVt(o);
  EXPECT_EQ(run.status, 0) << run.err;
  auto output = parseMessage(run.out);
  ASSERT_TRUE(output) << run.out;
  EXPECT_EQ(boost::json::serialize(output->at("server")), R"({"name":"scripted","version":"0.1"})");
  EXPECT_EQ(boost::json::serialize(output->at("tools")), R"(["tap"])");
  EXPECT_EQ(
      boost::json::serialize(output->at("content")),
      R"([{"type":"text","text":"called {\"name\":\"tap\",\"arguments\":{\"text\":\"Settings\"}}"}])");

  // The announcement came first, then the SDK's own traffic, unchanged.
  auto transcripts = app.transcripts();
  ASSERT_EQ(transcripts.size(), 1u);
  std::string first = transcripts[0].substr(0, transcripts[0].find('\n') + 1);
  EXPECT_EQ(
      first,
      R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"sdk-test","phone":"phone-1"}})"
      "\n");
  EXPECT_NE(transcripts[0].find(R"("method":"initialize")"), std::string::npos);
  EXPECT_NE(transcripts[0].find(R"("method":"notifications/initialized")"), std::string::npos);
  EXPECT_NE(transcripts[0].find(R"("method":"tools/call")"), std::string::npos);
}

}  // namespace
}  // namespace vt
