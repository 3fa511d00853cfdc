#include "base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vt {

namespace {

// Anything outside the alphabet sets this bit, above the 24 bits of a decoded group, so that one
// test of all the groups together tells whether any character was bad.
constexpr std::uint32_t badCharacter = 0x80000000u;

// One table per position in a group of four characters, holding each character's six bits
// already in place, laid out as the group's three bytes lie in memory (little-endian): a group
// decodes with four loads, three ORs and one 4-byte store, whose spare last byte the next group
// overwrites.
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr auto groupTables = [] {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (int position = 0; position < 4; ++position) {
    tables[position].fill(badCharacter);
    for (std::uint32_t i = 0; i < alphabet.size(); ++i) {
      const std::uint32_t bits = i << (18 - 6 * position);
      tables[position][static_cast<unsigned char>(alphabet[i])] =
          (bits >> 16 & 0xFF) | (bits & 0xFF00) | (bits & 0xFF) << 16;
    }
  }
  return tables;
}();

std::uint32_t group(const unsigned char* in, std::size_t characters) {
  std::uint32_t bits = groupTables[0][in[0]] | groupTables[1][in[1]];
  if (characters > 2) bits |= groupTables[2][in[2]];
  if (characters > 3) bits |= groupTables[3][in[3]];
  return bits;
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    const std::uint32_t bits =
        in[i] << 16 | (left > 1 ? in[i + 1] << 8 : 0) | (left > 2 ? in[i + 2] : 0);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= left ? alphabet[bits >> (18 - 6 * k) & 63] : '=';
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
  static_assert(std::endian::native == std::endian::little, "the tables hold little-endian groups");
  const auto size = base64DecodedSize(text);
  if (!size || text.empty()) return size.has_value();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Every group but the last, which alone may hold padding and has no room for a spare byte.
  const std::size_t groups = text.size() / 4 - 1;
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < groups; ++i, in += 4, out += 3) {
    const std::uint32_t bits = group(in, 4);
    seen |= bits;
    std::memcpy(out, &bits, 4);
  }
  const std::size_t last = *size - 3 * groups;  // 1 to 3 bytes, of 2 to 4 characters
  const std::uint32_t bits = group(in, last + 1);
  if (((seen | bits) & badCharacter) != 0) return false;
  std::memcpy(out, &bits, last);
  return true;
}

std::vector<std::pair<std::string_view, Base64Decoder>> base64Decoders() {
  std::vector<std::pair<std::string_view, Base64Decoder>> decoders = {
      {"scalar", decodeBase64Scalar}};
#ifdef VT_AVX2
  if (avx2Available()) decoders.emplace_back("avx2", decodeBase64Avx2);
#endif
  return decoders;
}

bool decodeBase64(std::string_view text, char* out) {
  // Chosen once: the processor does not change under a running program.
  static const Base64Decoder fastest = base64Decoders().back().second;
  return fastest(text, out);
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
