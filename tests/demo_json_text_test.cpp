// The JSON text of a member as the client wrote it, and when two ids are one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json_text.h"

namespace vt {
namespace {

TEST(DemoJsonText, AMembersTextIsTakenAsWritten) {
  struct Row {
    std::string text, key;
    std::optional<std::string> member;
  };
  const Row rows[] = {
      {R"({"id":18446744073709551616})", "id", "18446744073709551616"},
      {R"({"id":123456789012345678901234567890,"method":"ping"})", "id",
       "123456789012345678901234567890"},
      {R"({"jsonrpc":"2.0","id":1.5e300})", "id", "1.5e300"},
      {R"({ "id" : 1.0 , "x":2})", "id", "1.0"},
      {R"({"id":-0})", "id", "-0"},
      {R"({"id":"a\"b\u0063\/"})", "id", R"("a\"b\u0063\/")"},
      // The last of duplicate keys, as the reader takes it; a key is compared once unescaped.
      {R"({"id":1,"id":"two"})", "id", R"("two")"},
      {R"({"\u0069d":7})", "id", "7"},
      {R"({"idx":7})", "id", std::nullopt},
      // Only top-level members: a nested "id" or one inside a text is no member.
      {R"({"params":{"id":5},"text":"\"id\":6"})", "id", std::nullopt},
      {R"({"params":{"requestId":"r","a":[1,{"b":"}]"}]}})", "params",
       R"({"requestId":"r","a":[1,{"b":"}]"}]})"},
      {R"({"a":[],"id":true})", "id", "true"},
      {"{}", "id", std::nullopt},
      {"[1]", "id", std::nullopt},
      {R"({"id":1)", "id", std::nullopt},
      {R"({"id")", "id", std::nullopt},
      {"", "id", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto member = memberText(row.text, row.key);
    EXPECT_EQ(member ? std::optional<std::string>(*member) : std::nullopt, row.member);
  }
}

TEST(DemoJsonText, IdsAreTheSameByTheirWrittenNumberOrTheirText) {
  struct Row {
    std::string a, b;
    bool same;
  };
  const Row rows[] = {
      {"7", "7", true},
      {R"("ab")", R"("a\u0062")", true},
      {R"("7")", "7", false},
      // Numbers that a double cannot tell apart are different ids.
      {"18446744073709551616", "18446744073709551617", false},
      {"1", "1.0", false},
      {"-0", "0", false},
      {R"("a")", R"("b")", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.a + " " + row.b);
    EXPECT_EQ(sameId(row.a, row.b), row.same);
    EXPECT_EQ(sameId(row.b, row.a), row.same);
  }
}

}  // namespace
}  // namespace vt
