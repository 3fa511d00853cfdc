#include "base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace vt {

namespace {

// Anything outside the alphabet maps to a value with this bit, which no character's six bits
// have, so one test of the OR of all characters tells whether any was bad.
constexpr std::uint8_t badCharacter = 0x80;

constexpr std::array<std::uint8_t, 256> decodingTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = badCharacter;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto table = decodingTable();

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t bits = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out += alphabet[bits >> 18];
    out += alphabet[bits >> 12 & 63];
    out += alphabet[bits >> 6 & 63];
    out += alphabet[bits & 63];
  }
  if (std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t bits = in[i] << 16 | (left == 2 ? in[i + 1] << 8 : 0);
    out += alphabet[bits >> 18];
    out += alphabet[bits >> 12 & 63];
    out += left == 2 ? alphabet[bits >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::size_t> base64DecodedSize(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] != '=' ? 1 : 2;
  return text.size() / 4 * 3 - padding;
}

// Each group is read whole before its three bytes are stored, and the stores never pass the
// reading, so `out` may be `text` itself.
bool decodeBase64(std::string_view text, char* out) {
  auto size = base64DecodedSize(text);
  if (!size) return false;
  if (text.empty()) return true;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4, padding = groups * 3 - *size;
  unsigned seen = 0;
  auto decodeGroup = [&](unsigned a, unsigned b, unsigned c, unsigned d, std::size_t count) {
    seen |= a | b | c | d;
    std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
    out[0] = static_cast<char>(bits >> 16);
    if (count > 1) out[1] = static_cast<char>(bits >> 8);
    if (count > 2) out[2] = static_cast<char>(bits);
    out += count;
  };
  for (std::size_t i = 1; i < groups; ++i, in += 4)
    decodeGroup(table[in[0]], table[in[1]], table[in[2]], table[in[3]], 3);
  // The last group's padding reads as zero bits.
  decodeGroup(table[in[0]], table[in[1]], padding >= 2 ? 0 : table[in[2]],
              padding >= 1 ? 0 : table[in[3]], 3 - padding);
  return (seen & badCharacter) == 0;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  auto size = base64DecodedSize(text);
  if (!size) return std::nullopt;
  std::string out;
  out.resize(*size);
  if (!decodeBase64(text, out.data())) return std::nullopt;
  return out;
}

}  // namespace vt
