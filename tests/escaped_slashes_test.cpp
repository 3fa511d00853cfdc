#include "escaped_slashes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vt {
namespace {

// Runs the rewrite over `text` arriving in pieces cut at `cuts`, as the reader does, and gives
// what the parser would be handed. A piece is only appended once the one before is rewritten,
// and what an escaping backslash may yet become is never handed over before the line ends.
std::string rewrite(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::string line(text.size(), '\0'), read;
  std::size_t arrived = 0, written = 0, handed = 0;
  bool escaping = false;
  auto piece = [&](std::size_t to) {
    // The piece arrives right after what has been written, as a read would put it.
    text.copy(line.data() + written, to - arrived, arrived);
    const std::size_t end = written + (to - arrived);
    written = unescapeSlashes(line.data(), written, written, end, escaping);
    arrived = to;
    const std::size_t ready = written - (escaping ? 1 : 0);
    read.append(line, handed, ready - handed);
    handed = ready;
  };
  for (std::size_t cut : cuts) piece(cut);
  piece(text.size());
  read.append(line, handed, written - handed);
  return read;
}

TEST(EscapedSlashes, ReadTheSameWhereverTheLineIsCut) {
  struct Case {
    std::string text, read;
  };
  const Case cases[] = {
      {R"(a\/b)", "a/b"},
      {R"(\/\/\/)", "///"},
      {R"(\\/)", R"(\\/)"},   // an escaped backslash, then a plain slash
      {R"(\\\/)", R"(\\/)"},  // an escaped backslash, then an escaped slash
      {R"(\"\/)", R"(\"/)"},  // other escapes stay as they are
      {R"(\u002F\/)", R"(\u002F/)"},
      {R"(x\)", R"(x\)"},  // a backslash that ends the line
      {R"(\\)", R"(\\)"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewrite(c.text, {}), c.read);
    // Every single cut, and every byte its own piece.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(rewrite(c.text, {cut}), c.read);
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < c.text.size(); ++at) everyByte.push_back(at);
    EXPECT_EQ(rewrite(c.text, everyByte), c.read);
  }
}

// Long texts of backslashes, slashes and letters, so that escapes fall everywhere against the
// 32-byte steps, held against the rule read plainly: a backslash and the byte after it go
// together, and only "\/" among those pairs changes.
TEST(EscapedSlashes, LongTextsReadAsThePlainRuleSays) {
  auto plain = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        if (text[i + 1] != '/') out += '\\';
        out += text[++i];
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245 + 12345, (state >> 16) & 0x7fff; };
  for (int round = 0; round < 3000; ++round) {
    // Some long enough for the rewrite to have shrunk the line by a step's worth, after which a
    // step may stop short at a backslash.
    std::string text(next() % (round % 4 == 0 ? 1500 : 120), 'a');
    // Mostly letters with an escaped slash now and then, as in a picture; some rounds dense
    // with backslashes and slashes apart.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned pick = next() % (round % 3 == 0 ? 4 : 24);
      if (round % 3 != 2 && pick < 2)
        text[i] = pick == 0 ? '\\' : '/';
      else if (round % 3 == 2 && pick == 0 && i + 1 < text.size())
        text.replace(i++, 2, "\\/");
    }
    SCOPED_TRACE(text);
    const std::size_t cut = text.empty() ? 0 : next() % (text.size() + 1);
    ASSERT_EQ(rewrite(text, {}), plain(text));
    ASSERT_EQ(rewrite(text, {cut}), plain(text));
  }
}

}  // namespace
}  // namespace vt
