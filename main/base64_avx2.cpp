// Base64 decoding with AVX2, 32 characters a step. The file is built for any x86-64 processor and
// only the step function is compiled for AVX2, so one program runs everywhere and takes this path
// where the processor has it. Hand-written: no maintained vector base64 library that Debian and
// Homebrew both package refuses exactly what the scalar decoder refuses and decodes in place.
#include "base64.h"

#ifdef VT_AVX2

#include <cpuid.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace vt {

namespace {

// Decodes `steps` steps of 32 characters into 24 bytes each. Each store is 32 bytes wide: its
// last 8 bytes are spare, overwritten by the next step or by whoever decodes what follows, so the
// caller leaves room for them. A store ends no later than the characters its step has read, so
// `out` may be `in`. False at the first step that holds a character outside the alphabet.
__attribute__((target("avx2"))) bool decodeSteps(const char* in, std::size_t steps, char* out) {
  // What to add to a character to get its six bits, by high nibble; "/" is the one character
  // whose shift differs from its nibble's, so it looks one entry lower.
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  // A character is in the alphabet when the bits picked by its low nibble and those picked by
  // its high nibble have nothing in common. 0x2F keeps a low nibble and clears bit 7, which is
  // all the byte shuffles look at; it is also "/".
  const __m256i lowBits =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highBits =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i slash = _mm256_set1_epi8('/');
  // Four six-bit values into one 24-bit group: pairs into 12 bits, then pairs of those.
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  // Each group's three bytes in memory order, then the two lanes' 12 bytes side by side.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                         1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  for (std::size_t i = 0; i < steps; ++i, in += 32, out += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
    const __m256i bad =
        _mm256_and_si256(_mm256_shuffle_epi8(lowBits, _mm256_and_si256(text, slash)),
                         _mm256_shuffle_epi8(highBits, high));
    if (!_mm256_testz_si256(bad, bad)) return false;
    const __m256i isSlash = _mm256_cmpeq_epi8(text, slash);
    const __m256i six =
        _mm256_add_epi8(text, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(isSlash, high)));
    const __m256i groups = _mm256_madd_epi16(_mm256_maddubs_epi16(six, pairs), quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return true;
}

// The registers' state enabled by the system (XCR0). Asked of the processor directly rather than
// through __builtin_cpu_supports, whose run-time part not every toolchain's runtime library has.
std::uint64_t enabledState() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return std::uint64_t{high} << 32 | low;
}

}  // namespace

// Asked once: under a hypervisor every cpuid traps, at a cost of microseconds.
bool avx2Available() {
  static const bool available = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    // The system must save both the SSE and the AVX halves of the registers across switches.
    if ((enabledState() & 0x6) != 0x6) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & bit_AVX2) != 0;
  }();
  return available;
}

bool decodeBase64Avx2(std::string_view text, char* out) {
  if (text.size() % 4 != 0) return false;
  // Steps stop 16 characters or more before the end. The last group, whose padding the scalar
  // decoder judges, is then never in a step, and the output, at least 3/4 of the text less two
  // bytes, has room for the last step's 8 spare bytes.
  const std::size_t steps = text.size() < 48 ? 0 : (text.size() - 48) / 32 + 1;
  if (!decodeSteps(text.data(), steps, out)) return false;
  return decodeBase64Scalar(text.substr(steps * 32), out + steps * 24);
}

}  // namespace vt

#endif
