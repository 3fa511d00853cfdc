#include "escaped_slashes.h"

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

// 32 bytes a step, or up to the next backslash, for as long as each backslash escapes a "/": a
// picture with every "/" escaped has one in some 64 bytes, and a call of memchr and memmove for
// each of those short runs costs more than the run. A step is read whole before it is stored, and
// `to` is at most `from`, so nothing is stored over bytes not yet read. Stops at the first step it
// cannot take, which the plain loop then takes, and gives how far it got. `to` and `from` are
// values, not references, so that the stores into `data` need not be taken to change them.
__attribute__((target("avx2"))) Progress unescapeWide(char* data, std::size_t to, std::size_t from,
                                                      std::size_t end) {
  // A window into this gives, for a step whose backslash is at `p`, 0xFF from byte `p` on.
  alignas(64) static constexpr unsigned char fromHere[64] = {
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m256i backslash = _mm256_set1_epi8('\\');
  // A step with a "\/" also reads the 32 bytes one on, so a step needs one byte past itself.
  while (end - from > 32) {
    const __m256i step = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from));
    const auto found =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(step, backslash)));
    if (found == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + to), step);
      to += 32;
      from += 32;
      continue;
    }
    // A step that stops short of 32 bytes stores 32 all the same: it may, once the line has
    // shrunk by 32 bytes, for only then does the store land wholly on bytes already read.
    const bool shortStepFits = from - to >= 32;
    const auto at = static_cast<unsigned>(__builtin_ctz(found));
    if (at == 31 || data[from + at + 1] != '/') {
      // The bytes before the backslash: what it escapes is the plain loop's.
      if (at > 0 && shortStepFits) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + to), step);
        to += at;
        from += at;
      }
      return {to, from};
    }
    // Up to the next backslash, if any: the bytes before this one, then those after it, one
    // place down.
    const unsigned others = found & (found - 1);
    const unsigned upTo = others == 0 ? 32 : static_cast<unsigned>(__builtin_ctz(others));
    if (upTo < 32 && !shortStepFits) return {to, from};
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from + 1));
    const __m256i which = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fromHere + 32 - at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + to),
                        _mm256_blendv_epi8(step, after, which));
    to += upTo - 1;
    from += upTo;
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
