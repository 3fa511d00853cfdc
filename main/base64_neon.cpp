// Base64 decoding with NEON, 64 characters a step: every arm64 processor has it, so there is
// nothing to choose at run time. Hand-written for the same reason as the AVX2 decoder.
#include "base64_decoders.h"

#ifdef VT_BASE64_NEON

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

namespace vt {

namespace {

// The same tables as the AVX2 decoder's. A character is in the alphabet when the bits picked by
// its low nibble and those picked by its high nibble have nothing in common.
constexpr std::uint8_t lowBits[16] = {0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                      0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A};
constexpr std::uint8_t highBits[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
// What to add to a character to get its six bits, by high nibble, modulo 256; "/" is the one
// character whose shift differs from its nibble's, so it looks one entry lower.
constexpr std::uint8_t shifts[16] = {0, 16, 19, 4, 191, 191, 185, 185, 0, 0, 0, 0, 0, 0, 0, 0};

struct Tables {
  uint8x16_t lowBits, highBits, shifts;
};

// The six bits of each of 16 characters; adds to `bad` a non-zero byte for each character outside
// the alphabet.
inline uint8x16_t sixBits(uint8x16_t text, const Tables& tables, uint8x16_t& bad) {
  const uint8x16_t high = vshrq_n_u8(text, 4);
  const uint8x16_t low = vandq_u8(text, vdupq_n_u8(0x0F));
  bad = vorrq_u8(bad, vandq_u8(vqtbl1q_u8(tables.lowBits, low), vqtbl1q_u8(tables.highBits, high)));
  const uint8x16_t isSlash = vceqq_u8(text, vdupq_n_u8('/'));
  return vaddq_u8(text, vqtbl1q_u8(tables.shifts, vaddq_u8(high, isSlash)));
}

}  // namespace

bool decodeBase64Neon(std::string_view text, char* out) {
  if (text.size() % 4 != 0) return false;
  const Tables tables = {vld1q_u8(lowBits), vld1q_u8(highBits), vld1q_u8(shifts)};
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  auto* to = reinterpret_cast<std::uint8_t*>(out);
  // Steps read and write exactly their own 64 characters and 48 bytes, a store ending before the
  // characters its step has read end, so `out` may be `text`. The last group, whose padding the
  // scalar decoder judges, is never in a step.
  std::size_t done = 0;
  for (; done + 64 + 4 <= text.size(); done += 64, in += 64, to += 48) {
    // Deinterleaved: the first, second, third and fourth characters of 16 groups.
    const uint8x16x4_t characters = vld4q_u8(in);
    uint8x16_t bad = vdupq_n_u8(0);
    const uint8x16_t a = sixBits(characters.val[0], tables, bad);
    const uint8x16_t b = sixBits(characters.val[1], tables, bad);
    const uint8x16_t c = sixBits(characters.val[2], tables, bad);
    const uint8x16_t d = sixBits(characters.val[3], tables, bad);
    if (vmaxvq_u8(bad) != 0) return false;
    uint8x16x3_t bytes;
    bytes.val[0] = vorrq_u8(vshlq_n_u8(a, 2), vshrq_n_u8(b, 4));
    bytes.val[1] = vorrq_u8(vshlq_n_u8(b, 4), vshrq_n_u8(c, 2));
    bytes.val[2] = vorrq_u8(vshlq_n_u8(c, 6), d);
    vst3q_u8(to, bytes);
  }
  return decodeBase64Scalar(text.substr(done), out + done / 4 * 3);
}

}  // namespace vt

#endif
