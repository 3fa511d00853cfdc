#include "protocol.h"

#include <gtest/gtest.h>

#include "message_lines.h"
#include "words.h"

namespace vt {
namespace {

TEST(Protocol, RequestsAreWrittenExactly) {
  EXPECT_EQ(messageLine(initializeRequest()),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
            R"("2025-06-18","clientInfo":{"name":"Terminal","version":")" VT_VERSION
            R"("},"capabilities":{}}})"
            "\n");
  EXPECT_EQ(messageLine(initializedNotification()),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n");
  EXPECT_EQ(messageLine(toolsListRequest()), R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                                             "\n");
  auto call = std::get<ToolCall>(interpretWords({"hold", "3", "x=-0", "steps=[1.5]"}));
  EXPECT_EQ(messageLine(toolsCallRequest(call)),
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"hold",)"
            R"("arguments":{"seconds":3,"x":-0.0,"steps":[1.5]}}})"
            "\n");
  auto empty = std::get<ToolCall>(interpretWords({"look"}));
  EXPECT_EQ(messageLine(toolsCallRequest(empty)),
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"look",)"
            R"("arguments":{}}})"
            "\n");
}
}  // namespace
}  // namespace vt
