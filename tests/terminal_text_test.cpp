#include "terminal_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt {
namespace {

TEST(TerminalText, ControlsAreShownAsEscapesOnATerminalOnly) {
  struct Row {
    std::string text, onTerminal;
  };
  const Row rows[] = {
      {"plain text, \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB1", ""},  // unchanged
      {"two\nlines\tand a tab\n", ""},
      {"\x1B]0;pwned\x07", "\\e]0;pwned\\a"},                  // OSC 0: the title
      {"\x1B]52;c;cHduZWQ=\x1B\\", "\\e]52;c;cHduZWQ=\\e\\"},  // OSC 52: the clipboard
      {"\x1B[2J\x1B[H", "\\e[2J\\e[H"},                        // clear the screen
      {"Saved\rFailed", "Saved\\rFailed"},                     // a lone CR overwrites
      {"\r\n", "\\r\n"},
      {std::string("a\0b", 3), "a\\0b"},
      {"\x01\x08\x0B\x0C\x1F", "\\x01\\b\\v\\f\\x1f"},
      {"\x7F", "\\u007f"},
      {"\xC2\x9B"
       "2J \xC2\x9D"
       "0;t\xC2\x9C",
       "\\u009b2J \\u009d0;t\\u009c"},                         // C1 in UTF-8
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009f\xC2\xA0"},  // U+00A0 is no control
      {"\x9B"
       "2J",
       "\\x9b2J"},  // a lone C1 byte: not UTF-8
      {"\xFF\xC3", "\\xff\\xc3"},
      // Bidirectional controls: "\u202e" makes "gpj.exe" read as "exe.jpg".
      {"a\xE2\x80\xAEgpj.exe", "a\\u202egpj.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "\\u061c\\u200e\\u200f"},
      // Invisible: zero width space and joiner, byte order mark, line and paragraph separators.
      {"a\xE2\x80\x8B"
       "b\xE2\x80\x8D"
       "c\xEF\xBB\xBF"
       "d",
       "a\\u200bb\\u200dc\\ufeffd"},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
      // Their neighbours are text: the zero width non-joiner that Persian needs, U+2065 (not
      // assigned), U+202F (a narrow space), U+FEFE, U+061B (a semicolon) and U+2070.
      {"\xE2\x80\x8C\xE2\x81\xA5\xE2\x80\xAF\xEF\xBB\xBE\xD8\x9B\xE2\x81\xB0", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string& expected = row.onTerminal.empty() ? row.text : row.onTerminal;
    EXPECT_EQ(terminalText(row.text, true), expected);
    EXPECT_EQ(terminalText(row.text, false), row.text);
  }
}

// What a terminal shows must read back as the same JSON: DEL and C1 are written the JSON way.
TEST(TerminalText, JsonStaysJsonOnATerminal) {
  EXPECT_EQ(terminalText("{\"text\":\"a\xC2\x9B\x7F\\u001b\"}\n", true),
            "{\"text\":\"a\\u009b\\u007f\\u001b\"}\n");
}

TEST(TerminalText, EchoedWordsStayOneLine) {
  EXPECT_EQ(echoedWord("5\nVT_TIMEOUT is fine"), "5\\nVT_TIMEOUT is fine");
  EXPECT_EQ(echoedWord("a\r\nb\tc\x1B"), "a\\r\\nb\tc\x1B");  // the rest is for terminalText
  EXPECT_EQ(terminalText(echoedWord("\x1B]0;t\x07\n"), true), "\\e]0;t\\a\\n");
}

TEST(TerminalText, ControlsAreFound) {
  for (const std::string& text :
       std::vector<std::string>{"a\tb", "\n", "\x1B", "\x7F", "x\xC2\x85", std::string("\0", 1)}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(hasControl(text));
  }
  for (const std::string& text :
       std::vector<std::string>{"", "Work$(touch x)", "a b*;`'\"", "\xC2\xA0\xC3\xA9"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(hasControl(text));
  }
}

}  // namespace
}  // namespace vt
