#include "support/exchange.h"

#include <sys/stat.h>

#include <utility>

#include "base64.h"
#include "message_lines.h"

namespace vt::test {

std::string toolsAnswer(std::string_view tools) {
  // The array is pasted in unchecked, and no line feed is added.
  return R"({"jsonrpc":"2.0","id":2,"result":{"tools":)" + std::string(tools) + "}}";
}

std::string callAnswer(std::string_view content, std::string_view more) {
  // Passing [] and ,"isError":true gives a result of {"content":[],"isError":true}.
  return R"({"jsonrpc":"2.0","id":3,"result":{"content":)" + std::string(content) +
         std::string(more) + "}}";
}

std::string textItem(std::string_view jsonText) {
  return R"({"type":"text","text":")" + std::string(jsonText) + R"("})";
}

std::string imageItem(std::string_view bytes) {
  return R"({"type":"image","mimeType":"image/jpeg","data":")" + encodeBase64(bytes) + R"("})";
}

std::string textAnswer(std::string_view text) {
  return messageLine({{"jsonrpc", "2.0"},
                      {"id", 3},
                      {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}});
}

std::string callLine(std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":")" + std::string(tool) +
         R"(","arguments":)" + std::string(arguments) + "}}\n";
}

void answerOnlyInitialize(Connection& connection) {
  if (!connection.readRequest()) return;
  connection.write(initializeAnswer + "\n");
  connection.readRequest();
}

// dir is declared before temporary, so the path is already set when the folder is made.
Exchange::Exchange(Reach reach) : dir(reach) { ::mkdir(temporary.c_str(), 0700); }

RunResult Exchange::run(const Script& script, std::vector<std::string> args, RunOptions options) {
  return run(script, std::move(args), {}, std::move(options));
}

RunResult Exchange::run(const Script& script, std::vector<std::string> args,
                        std::vector<std::string> settings, RunOptions options) {
  ScriptedApp app(dir.file("app.sock"), script);
  options.args = std::move(args);
  options.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "VT_MCP_SOCK=" + dir.file("app.sock"),
                 "TMPDIR=" + temporaryVariable};
  // Settings are appended, not merged: one that repeats a name above leaves two entries for it.
  options.env.insert(options.env.end(), settings.begin(), settings.end());
  options.cwd = dir.path;
  // A time-out equal to the default counts as unset, so asking for exactly that value also gives
  // 30 s.
  if (options.timeout == RunOptions{}.timeout) options.timeout = 30s;
  auto result = runVt(options);
  auto transcripts = app.transcripts();
  connections = transcripts.size();
  // With two connections this reads "2 connections", so a comparison with expected request lines
  // fails and shows why.
  received = transcripts.size() == 1 ? transcripts.front()
                                     : std::to_string(transcripts.size()) + " connections";
  return result;
}

}  // namespace vt::test
