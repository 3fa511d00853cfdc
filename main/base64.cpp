#include "base64.h"

#include <array>
#include <cstdint>

namespace vt {

namespace {

// Anything outside the alphabet maps to this bit, far above the 24 bits of a decoded group, so
// one test of the OR of all groups tells whether any character was bad.
constexpr std::uint32_t badCharacter = 0x80000000u;

// Four tables, one per position in a group of four characters, holding each character's six
// bits already shifted into place: a group decodes with four loads and three ORs.
constexpr std::array<std::uint32_t, 256> shiftedTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (auto& entry : table) entry = badCharacter;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint32_t>(i) << shift;
  return table;
}

constexpr auto table0 = shiftedTable(18);
constexpr auto table1 = shiftedTable(12);
constexpr auto table2 = shiftedTable(6);
constexpr auto table3 = shiftedTable(0);

inline std::uint32_t group(const unsigned char* in) {
  return table0[in[0]] | table1[in[1]] | table2[in[2]] | table3[in[3]];
}

inline void store(std::uint32_t bits, char* out) {
  out[0] = static_cast<char>(bits >> 16);
  out[1] = static_cast<char>(bits >> 8);
  out[2] = static_cast<char>(bits);
}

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

bool decodeBase64(std::string_view text, char* out) {
  auto size = base64DecodedSize(text);
  if (!size) return false;
  if (text.empty()) return true;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Every group but the last has no padding; the last is done apart.
  const std::size_t fullGroups = text.size() / 4 - 1;
  std::uint32_t seen = 0;
  std::size_t i = 0;
  for (; i + 2 <= fullGroups; i += 2) {
    std::uint32_t a = group(in + 4 * i);
    std::uint32_t b = group(in + 4 * i + 4);
    seen |= a | b;
    store(a, out + 3 * i);
    store(b, out + 3 * i + 3);
  }
  for (; i < fullGroups; ++i) {
    std::uint32_t a = group(in + 4 * i);
    seen |= a;
    store(a, out + 3 * i);
  }
  const unsigned char* last = in + 4 * fullGroups;
  char* tail = out + 3 * fullGroups;
  std::uint32_t bits = table0[last[0]] | table1[last[1]];
  std::size_t padding = *size % 3 == 0 ? 0 : 3 - *size % 3;
  if (padding < 2) bits |= table2[last[2]];
  if (padding < 1) bits |= table3[last[3]];
  seen |= bits;
  if ((seen & badCharacter) != 0) return false;
  tail[0] = static_cast<char>(bits >> 16);
  if (padding < 2) tail[1] = static_cast<char>(bits >> 8);
  if (padding < 1) tail[2] = static_cast<char>(bits);
  return true;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  auto size = base64DecodedSize(text);
  if (!size) return std::nullopt;
  std::string out(*size, '\0');
  if (!decodeBase64(text, out.data())) return std::nullopt;
  return out;
}

}  // namespace vt
