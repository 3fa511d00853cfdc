#include "json_reader.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <string>

namespace vt {
namespace {

std::string rewritten(std::string text) {
  text.resize(rewriteEscapes(text.data(), text.size()));
  return text;
}

// Only "\/" and halves of surrogate pairs change; every other escape, a backslash that escapes
// a backslash included, is left for the parser, wherever it falls.
TEST(JsonReader, EscapesRewrittenInPlace) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {R"(a\/b\/\/c)", "a/b//c"},
      {R"(\\/)", R"(\\/)"},
      {R"(\\\/)", R"(\\/)"},
      {R"(\"\/\n\t)", R"(\"/\n\t)"},
      {R"(\u00e9\/)", R"(\u00e9/)"},
      {R"(\ud83d\ude00)", R"(\ud83d\ude00)"},
      {R"(\ud83d)", R"(\uFFFD)"},
      {R"(\ude00)", R"(\uFFFD)"},
      {R"(\ude00\ud83d)", R"(\uFFFD\uFFFD)"},
      {R"(\ud83d\ud83d\ude00)", R"(\uFFFD\ud83d\ude00)"},
      {R"(\ud83d\u0041)", R"(\uFFFD\u0041)"},
      {R"(\ud83dx)", R"(\uFFFDx)"},
      {R"(\ud83d\\ude00)", R"(\uFFFD\\ude00)"},
      {R"(\\ud83d)", R"(\\ud83d)"},
      {R"(\DBFF\u12)", R"(\DBFF\u12)"},
      {R"(\uD83D)", R"(\uFFFD)"},
      {R"(\ud83)", R"(\ud83)"},
      {R"(end\)", R"(end\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewritten(c.text), c.expected);
  }
}

// What a text reads as after the rewrite: the same as before it, and half a surrogate pair as
// U+FFFD, in texts and keys alike, with the rest of the line kept.
TEST(JsonReader, TextsReadTheSameOrWithHalvesOfPairsReplaced) {
  struct Case {
    std::string json, expected;
  };
  const Case cases[] = {
      {R"({"url":"https:\/\/example.org\/a"})", R"({"url":"https://example.org/a"})"},
      {R"(["Label: Hello \ud83d"])", "[\"Label: Hello \xEF\xBF\xBD\"]"},
      {R"({"\ud83d":"\ude00\ud83d","ok":true})",
       "{\"\xEF\xBF\xBD\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"ok\":true}"},
      {R"(["\ud83d\ude00 \ud83d"])", "[\"\xF0\x9F\x98\x80 \xEF\xBF\xBD\"]"},
      {R"(["\\\/"])", R"(["\\/"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = parseJson(c.json);
    ASSERT_TRUE(value);
    EXPECT_EQ(boost::json::serialize(*value), c.expected);
  }
}

// Nothing that was not JSON becomes JSON: a backslash outside a text stays out of place.
TEST(JsonReader, WhatIsNotJsonStaysNotJson) {
  for (std::string text : {R"({"a":1}\/)", R"(\/{"a":1})", R"({"a":\ud83d})", R"({"a":"\x"})",
                           R"({"a":"\ud83d)", "{\"a\":\"\xff\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseJson(text));
  }
}

TEST(JsonReader, NestingUpToTheLimit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseJson(nested(maxJsonDepth)));
  EXPECT_FALSE(parseJson(nested(maxJsonDepth + 1)));
  EXPECT_FALSE(parseJson(nested(100'000)));
}

}  // namespace
}  // namespace vt
