#include "base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

std::string randomBytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// What a decoder made of `text`: its bytes, "none" when refused. The text lies in a heap block of
// its own size and the output in one of exactly base64DecodedSize bytes, so that a sanitized build
// catches a read or write past either; in place, the text's own block is the output.
std::string decodeWith(Base64Decoder decoder, std::string_view text, bool inPlace) {
  auto size = base64DecodedSize(text);
  auto input = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), input.get());
  std::unique_ptr<char[]> separate;
  char* out = input.get();
  if (!inPlace) {
    separate = std::make_unique<char[]>(size.value_or(0));
    out = separate.get();
  }
  if (!decoder({input.get(), text.size()}, out)) return "none";
  return size ? show(std::string(out, *size)) : "decoded a text of a bad length";
}

TEST(Base64Decoders, ScalarFirstAndEachVectorOneThisMachineHas) {
  auto decoders = base64Decoders();
  std::vector<std::string> names;
  for (const auto& [name, decoder] : decoders) names.emplace_back(name);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "scalar");
#if defined(__x86_64__) && defined(__linux__)
  // The system's own reading of the processor, so that a wrong check cannot quietly drop AVX2.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  bool avx2 = false;
  while (std::getline(cpuinfo, line))
    if (line.rfind("flags", 0) == 0)
      avx2 = avx2 || (line + " ").find(" avx2 ") != std::string::npos;
  EXPECT_EQ(std::count(names.begin(), names.end(), "avx2"), avx2 ? 1 : 0);
#endif
}

// Every length up to several vector steps, with each amount of padding and leftover bits clear
// or set, decoded apart and in place: each decoder gives what the scalar one gives.
TEST(Base64Decoders, AgreeWithTheScalarDecoderAtEveryLength) {
  std::mt19937 random(19);
  for (const auto& [name, decoder] : base64Decoders()) {
    SCOPED_TRACE(std::string(name));
    for (std::size_t length = 0; length <= 600; ++length) {
      std::vector<std::string> texts;
      if (length % 4 != 0) {
        texts.push_back(encodeBase64(randomBytes(length, random)).substr(0, length));
      } else {
        for (std::size_t padding = 0; padding < 3 && padding < length; ++padding) {
          const std::string bytes = randomBytes(length / 4 * 3 - padding, random);
          std::string text = encodeBase64(bytes);
          ASSERT_EQ(decodeWith(decodeBase64Scalar, text, false), show(bytes));
          texts.push_back(text);
          if (padding > 0) {
            text[length - padding - 1] = '/';  // all of its leftover bits set
            texts.push_back(text);
          }
        }
      }
      for (const auto& text : texts) {
        SCOPED_TRACE("text " + text);
        const std::string expected = decodeWith(decodeBase64Scalar, text, false);
        EXPECT_EQ(expected == "none", length % 4 != 0);
        EXPECT_EQ(decodeWith(decoder, text, false), expected);
        EXPECT_EQ(decodeWith(decoder, text, true), expected);
      }
    }
  }
}

// Every byte value, alphabet or not ("=" included), at every position of texts of up to a few
// steps of each vector decoder: each decoder accepts and refuses as the scalar one does.
TEST(Base64Decoders, AgreeWithTheScalarDecoderOnAnyByteAtAnyPosition) {
  std::mt19937 random(4648);
  for (const auto& [name, decoder] : base64Decoders()) {
    SCOPED_TRACE(std::string(name));
    for (std::size_t length = 4; length <= 204; length += 4) {
      std::string text = encodeBase64(randomBytes(length / 4 * 3 - random() % 3, random));
      // Room for any size the changed text may decode to; only that many bytes are compared.
      std::string expected(length, '\0'), actual(length, '\0');
      for (std::size_t at = 0; at < text.size(); ++at) {
        const char kept = text[at];
        for (int value = 0; value < 256; ++value) {
          text[at] = static_cast<char>(value);
          const std::size_t size = base64DecodedSize(text).value_or(0);
          const bool accepted = decodeBase64Scalar(text, expected.data());
          const bool same = decoder(text, actual.data()) == accepted &&
                            (!accepted || actual.compare(0, size, expected, 0, size) == 0);
          if (!same)
            ADD_FAILURE() << "length " << length << ", byte " << value << " at " << at
                          << (accepted ? ": the scalar decoder accepts" : ": it refuses");
        }
        text[at] = kept;
      }
    }
  }
}

}  // namespace
}  // namespace vt
