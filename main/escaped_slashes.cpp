#include "escaped_slashes.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base64_decoders.h"

#ifdef VT_BASE64_AVX2
#include <immintrin.h>
#endif

namespace vt {

namespace {

#ifdef VT_BASE64_AVX2
struct Progress {
  std::size_t to, from;
};

// For each set of bytes to drop from eight (a bit each), where each byte kept is taken from: the
// bytes kept, in order, then filler.
constexpr std::array<std::uint64_t, 256> keptBytes = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned drop = 0; drop < 256; ++drop) {
    unsigned put = 0;
    for (unsigned at = 0; at < 8; ++at)
      if ((drop >> at & 1) == 0) table[drop] |= std::uint64_t{at} << (8 * put++);
  }
  return table;
}();

// 32 bytes a step, with no branch for the backslashes in it: a picture with every "/" escaped has
// one in some 64 bytes, at random, so a branch on where they fall is mispredicted at every other
// step, and a call of memchr and memmove for each short run costs more than the run. Each step's
// bytes are packed eight at a time by one shuffle, the "\" of each "\/" left out, and stored as
// four pieces of eight, each right after the last; the filler that follows each piece is
// overwritten by the next, or lies where the line has already shrunk. A step is read whole before
// it is stored and `to` is at most `from`, so nothing is stored over bytes not yet read. Stops at
// the first backslash that escapes anything but a "/", which the plain loop then takes, and gives
// how far it got. `to` and `from` are values, not references, so that the stores into `data` need
// not be taken to change them.
__attribute__((target("avx2"))) Progress unescapeWide(char* data, std::size_t to, std::size_t from,
                                                      std::size_t end) {
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i slash = _mm256_set1_epi8('/');
  // Each lane's second eight bytes are taken from its own second half.
  const __m256i secondHalf = _mm256_set_epi64x(0x0808080808080808, 0, 0x0808080808080808, 0);
  // A step also reads the byte after it, so a step needs one byte past itself.
  while (end - from > 32) {
    const __m256i step = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from + 1));
    const auto backslashes =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(step, backslash)));
    const auto beforeSlash =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(next, slash)));
    std::uint32_t drop = backslashes;
    unsigned taken = 32;
    if (const std::uint32_t others = backslashes & ~beforeSlash; others != 0) {
      // The step stops at that backslash, but stores 32 bytes all the same: it may only once the
      // line has shrunk by 32, for only then do they land wholly on bytes already read.
      if (from - to < 32) return {to, from};
      taken = static_cast<unsigned>(__builtin_ctz(others));
      drop &= (std::uint32_t{1} << taken) - 1;
    }
    const __m256i order =
        _mm256_add_epi8(_mm256_set_epi64x(static_cast<long long>(keptBytes[drop >> 24]),
                                          static_cast<long long>(keptBytes[drop >> 16 & 0xFF]),
                                          static_cast<long long>(keptBytes[drop >> 8 & 0xFF]),
                                          static_cast<long long>(keptBytes[drop & 0xFF])),
                        secondHalf);
    const __m256i packed = _mm256_shuffle_epi8(step, order);
    const __m128i low = _mm256_castsi256_si128(packed);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    std::size_t at = to;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data + at), low);
    at += 8 - static_cast<unsigned>(__builtin_popcount(drop & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data + at), _mm_unpackhi_epi64(low, low));
    at += 8 - static_cast<unsigned>(__builtin_popcount(drop >> 8 & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data + at), high);
    at += 8 - static_cast<unsigned>(__builtin_popcount(drop >> 16 & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data + at), _mm_unpackhi_epi64(high, high));
    to += taken - static_cast<unsigned>(__builtin_popcount(drop));
    from += taken;
    if (taken < 32) break;
  }
  return {to, from};
}
#endif

}  // namespace

std::size_t unescapeSlashes(char* data, std::size_t to, std::size_t from, std::size_t end,
                            bool& escaping) {
#ifdef VT_BASE64_AVX2
  const bool wide = avx2Available();
#endif
  while (from < end) {
    if (escaping) {
      escaping = false;
      if (data[from] == '/')
        data[to - 1] = '/';  // over the backslash
      else
        data[to++] = data[from];
      ++from;
      continue;
    }
#ifdef VT_BASE64_AVX2
    // Only once the line has shrunk: until then, memchr finds the next backslash without
    // storing what it passes.
    if (wide && to != from) {
      const Progress got = unescapeWide(data, to, from, end);
      to = got.to;
      from = got.from;
      if (from == end) break;
    }
#endif
    // Up to the next backslash, and that backslash.
    const void* found = std::memchr(data + from, '\\', end - from);
    const std::size_t run =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1
                         : end;
    if (to != from) std::memmove(data + to, data + from, run - from);
    to += run - from;
    from = run;
    escaping = found != nullptr;
  }
  return to;
}

}  // namespace vt
