#include "escaped_slashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

// Runs the rewrite over `text` cut at `cuts` and gives what the parser would be handed.
std::string rewrite(std::string text, const std::vector<std::size_t>& cuts) {
  std::string read;
  SlashState state;
  std::size_t from = 0;
  auto piece = [&](std::size_t to) {
    bool held;
    std::string_view out = unescapeSlashes(text.data() + from, to - from, state, held);
    if (held) read += '\\';
    read += out;
    from = to;
  };
  for (std::size_t cut : cuts) piece(cut);
  piece(text.size());
  if (state.held) read += '\\';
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

}  // namespace
}  // namespace vt
