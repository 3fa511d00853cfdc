#include "json_reader.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <random>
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

// The rule, a byte at a time, as the fast paths must keep it.
std::string rewrittenByTheRule(const std::string& text) {
  auto unit = [&](std::size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    return std::stol(text.substr(at + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      out += text[at++];
    } else if (text[at + 1] == '/') {
      out += '/';
      at += 2;
    } else if (unit(at) >= 0xD800 && unit(at) <= 0xDBFF && unit(at + 6) >= 0xDC00 &&
               unit(at + 6) <= 0xDFFF) {
      out += text.substr(at, 12);
      at += 12;
    } else if (unit(at) >= 0xD800 && unit(at) <= 0xDFFF) {
      out += "\\uFFFD";
      at += 6;
    } else {
      out += text.substr(at, 2);
      at += 2;
    }
  }
  return out;
}

// Long texts of base64 with escapes of every kind among them, sparse and dense, so that the
// rewrite's 32-byte steps meet each kind at every offset: the same as the rule, byte for byte.
TEST(JsonReader, LongTextsRewrittenAsTheRuleSays) {
  const std::string pieces[] = {R"(\/)",           R"(\\)",     R"(\\/)",    R"(\")",
                                R"(\n)",           R"(\u00e9)", R"(\ud83d)", R"(\ude00)",
                                R"(\ud83d\ude00)", "/",         "QUJD",      "x"};
  std::mt19937 random(5);
  for (unsigned density : {2u, 8u, 64u}) {
    for (int round = 0; round < 40; ++round) {
      std::string text;
      while (text.size() < 4000)
        text += random() % density == 0 ? pieces[random() % std::size(pieces)] : "QUJD";
      SCOPED_TRACE("density " + std::to_string(density) + ", round " + std::to_string(round));
      EXPECT_EQ(rewritten(text), rewrittenByTheRule(text));
    }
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
