#include "base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base64_decoders.h"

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

// The same tables with the bits laid out as the three decoded bytes sit in memory on a
// little-endian machine: a group is then one 4-byte store whose last byte the next group
// overwrites. The bad bit lands in that spare byte.
constexpr std::uint32_t memoryOrder(std::uint32_t bits) {
  if (bits == badCharacter) return badCharacter;
  return (bits >> 16 & 0xFF) | (bits & 0xFF00) | (bits & 0xFF) << 16;
}

constexpr std::array<std::uint32_t, 256> memoryTable(const std::array<std::uint32_t, 256>& from) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = memoryOrder(from[i]);
  return table;
}

constexpr auto memory0 = memoryTable(table0);
constexpr auto memory1 = memoryTable(table1);
constexpr auto memory2 = memoryTable(table2);
constexpr auto memory3 = memoryTable(table3);

inline std::uint32_t memoryGroup(const unsigned char* in) {
  return memory0[in[0]] | memory1[in[1]] | memory2[in[2]] | memory3[in[3]];
}

// Decodes `groups` whole groups; `out` must have one spare byte past the last group's three.
// Gives the OR of all groups, to be tested for badCharacter.
std::uint32_t decodeGroups(const unsigned char* in, std::size_t groups, char* out) {
  std::uint32_t seen = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::size_t i = 0;
    for (; i + 4 <= groups; i += 4, in += 16, out += 12) {
      std::uint32_t a = memoryGroup(in), b = memoryGroup(in + 4), c = memoryGroup(in + 8),
                    d = memoryGroup(in + 12);
      seen |= a | b | c | d;
      std::memcpy(out, &a, 4);
      std::memcpy(out + 3, &b, 4);
      std::memcpy(out + 6, &c, 4);
      std::memcpy(out + 9, &d, 4);
    }
    for (; i < groups; ++i, in += 4, out += 3) {
      std::uint32_t a = memoryGroup(in);
      seen |= a;
      std::memcpy(out, &a, 4);
    }
  } else {
    for (std::size_t i = 0; i < groups; ++i, in += 4, out += 3) {
      std::uint32_t a = group(in);
      seen |= a;
      store(a, out);
    }
  }
  return seen;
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

// Every group is read before its bytes are stored, and no store reaches past what has been read,
// so `out` may be `text` itself.
bool decodeBase64Scalar(std::string_view text, char* out) {
  auto size = base64DecodedSize(text);
  if (!size) return false;
  if (text.empty()) return true;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Every group but the last has no padding; the last is done apart. The group before it is
  // also done apart, since the wide stores need a spare byte after the group they write.
  const std::size_t fullGroups = text.size() / 4 - 1;
  const std::size_t wideGroups = fullGroups > 0 ? fullGroups - 1 : 0;
  std::uint32_t seen = decodeGroups(in, wideGroups, out);
  for (std::size_t i = wideGroups; i < fullGroups; ++i) {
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

std::vector<std::pair<std::string_view, Base64Decoder>> base64Decoders() {
  std::vector<std::pair<std::string_view, Base64Decoder>> decoders = {
      {"scalar", decodeBase64Scalar}};
#ifdef VT_BASE64_AVX2
  if (avx2Available()) decoders.emplace_back("avx2", decodeBase64Avx2);
#endif
#ifdef VT_BASE64_NEON
  decoders.emplace_back("neon", decodeBase64Neon);
#endif
  return decoders;
}

bool decodeBase64(std::string_view text, char* out) {
  // Chosen once: the processor does not change under a running program.
  static const Base64Decoder fastest = base64Decoders().back().second;
  return fastest(text, out);
}

std::size_t base64Prefix(std::string_view text) {
#ifdef VT_BASE64_AVX2
  if (avx2Available()) return base64PrefixAvx2(text);
#endif
  static_cast<void>(text);
  return 0;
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
