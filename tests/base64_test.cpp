#include "base64.h"

#include <gtest/gtest.h>

#include <random>

namespace vt {
namespace {

std::string show(const std::optional<std::string>& bytes) {
  if (!bytes) return "none";
  std::string out;
  for (unsigned char c : *bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

TEST(Base64, StrictDecodingTable) {
  struct Row {
    std::string text;
    const char* bytes;  // hex, or "none" when the text must be refused
  };
  const Row rows[] = {
      // Lengths 0 to 8, with every padding form.
      {"", ""},
      {"A", "none"},
      {"AA", "none"},
      {"AAA", "none"},
      {"AA==", "00"},
      {"AAA=", "0000"},
      {"AAAA", "000000"},
      {"aGk=", "6869"},
      {"aGV5", "686579"},
      {"aGV5bw", "none"},
      {"aGV5bw=", "none"},
      {"aGV5bw==", "6865796f"},
      {"aGV5bw8=", "6865796f0f"},
      {"aGV5bw8h", "6865796f0f21"},
      {"////", "ffffff"},
      {"++++", "fbefbe"},
      // Padding in the wrong place or of the wrong length.
      {"A===", "none"},
      {"====", "none"},
      {"AA=A", "none"},
      {"=AAA", "none"},
      {"AA==AAAA", "none"},
      {"AAA=AAAA", "none"},
      {"AA===", "none"},
      // Leftover bits after the last full byte are ignored (see base64.h).
      {"AB==", "00"},
      {"AAB=", "0000"},
      // No whitespace, no URL-safe alphabet, no other bytes.
      {"aGk=\n", "none"},
      {"aG\nk=", "none"},
      {"aGk=\r\n", "none"},
      {" aGk=", "none"},
      {"aG k", "none"},
      {"aG\tk", "none"},
      {"-_-_", "none"},
      {"aGk.", "none"},
      {std::string("aG\0k", 4), "none"},
      {"aG\xC3\xA9", "none"},
      {"\xFF\xFF\xFF\xFF", "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("text: \"" + row.text + "\"");
    EXPECT_EQ(show(decodeBase64(row.text)), row.bytes);
  }
}

TEST(Base64, RoundTripsEveryLengthAndRefusesAnyOneBadCharacter) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 100; ++length) {
    std::string bytes(length, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    std::string text = encodeBase64(bytes);
    SCOPED_TRACE("length " + std::to_string(length) + ": " + text);
    ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(base64DecodedSize(text), length);
    EXPECT_EQ(decodeBase64(text), bytes);
    // In place, as pictures are decoded into the answer's own text.
    std::string inPlace = text;
    ASSERT_TRUE(decodeBase64(inPlace, inPlace.data()));
    EXPECT_EQ(inPlace.substr(0, length), bytes);

    // A bad character anywhere, in the fast loop or in the last group, is caught.
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (char bad : {'*', '\n', '='}) {
        if (bad == '=' && at + 2 >= text.size()) continue;  // may be valid padding
        std::string broken = text;
        broken[at] = bad;
        EXPECT_FALSE(decodeBase64(broken)) << "bad character at " << at;
      }
    }
  }
}

TEST(Base64, DecodesIntoTheCallersBufferWithoutTouchingBeyondIt) {
  std::string text = encodeBase64("picture bytes");
  auto size = base64DecodedSize(text);
  ASSERT_EQ(size, 13u);
  std::string buffer(*size + 4, '#');
  ASSERT_TRUE(decodeBase64(text, buffer.data()));
  EXPECT_EQ(buffer, "picture bytes####");
}

}  // namespace
}  // namespace vt
