#include "json_reader.h"

// Boost.JSON in its header-only form, compiled once here: no extra shared library to load at
// start-up.
#include <boost/json/src.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "base64.h"

#ifdef VT_AVX2
#include <immintrin.h>
#endif

namespace vt {

namespace {

// The code unit of the \u escape whose backslash is at `at`; -1 when it is not one whole.
long codeUnit(const char* at, const char* end) {
  unsigned unit = 0;
  if (end - at < 6 || at[1] != 'u' || std::from_chars(at + 2, at + 6, unit, 16).ptr != at + 6)
    return -1;
  return unit;
}

#ifdef VT_AVX2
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
// four pieces of eight, each right after the last, over the filler the last one left. A step is
// read whole before it is stored and `to` is at most `from`, so nothing is stored over bytes not
// yet read. Stops at the first step with a backslash that escapes anything but a "/", and gives
// how far it got; `to` and `from` are values, so that stores into `data` cannot change them.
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
    // A step with any other escape is the plain loop's.
    if ((backslashes & ~beforeSlash) != 0) break;
    const std::uint32_t drop = backslashes;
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
    to += 32 - static_cast<unsigned>(__builtin_popcount(drop));
    from += 32;
  }
  return {to, from};
}
#endif

}  // namespace

// A writer that escapes every "/" (a stock macOS writer does) would keep Boost.JSON on its path
// for escaped texts, byte by byte, for a whole picture; and a text cut inside an emoji by
// JavaScript's JSON.stringify ends in half a surrogate pair, which Boost.JSON refuses with the
// whole line. Outside a text a backslash is not JSON either way, so nothing becomes JSON here.
std::size_t rewriteEscapes(char* text, std::size_t size) {
  const char* const end = text + size;
  const char* from = text;
  char* to = text;
  for (;;) {
#ifdef VT_AVX2
    if (to != from && avx2Available()) {
      const Progress got = unescapeWide(text, to - text, from - text, size);
      to = text + got.to;
      from = text + got.from;
    }
#endif
    const auto* backslash = static_cast<const char*>(std::memchr(from, '\\', end - from));
    const char* stop = backslash != nullptr ? backslash : end;
    if (to != from) std::memmove(to, from, stop - from);
    to += stop - from;
    from = stop;
    if (from == end) return static_cast<std::size_t>(to - text);
    if (end - from >= 2 && from[1] == '/') {
      *to++ = '/';
      from += 2;
      continue;
    }
    const long unit = codeUnit(from, end);
    std::size_t length = 2;  // the backslash and what it escapes, taken together
    if (unit >= 0xD800 && unit <= 0xDBFF && end - from >= 12 && codeUnit(from + 6, end) >= 0xDC00 &&
        codeUnit(from + 6, end) <= 0xDFFF) {
      length = 12;  // a whole pair
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      std::memcpy(to, "\\uFFFD", 6);
      to += 6;
      from += 6;
      continue;
    }
    length = std::min<std::size_t>(length, static_cast<std::size_t>(end - from));
    std::memmove(to, from, length);
    to += length;
    from += length;
  }
}

// A text without escapes is read where it is; one with them, from a copy rewritten. The
// parser's own stack, past a small buffer, takes its memory where the values do, so that a limit
// on that memory bounds the whole parse.
std::optional<boost::json::value> parseJson(std::string_view text,
                                            const boost::json::storage_ptr& memory) {
  std::string copy;
  if (text.find('\\') != std::string_view::npos) {
    copy.assign(text);
    copy.resize(rewriteEscapes(copy.data(), copy.size()));
    text = copy;
  }
  boost::json::parse_options options;
  options.max_depth = maxJsonDepth;
  unsigned char stack[BOOST_JSON_STACK_BUFFER_SIZE];
  boost::json::parser parser(memory, options, stack, sizeof stack);
  parser.reset(memory);
  boost::system::error_code error;
  parser.write(text.data(), text.size(), error);
  if (error) return std::nullopt;
  return parser.release();
}

}  // namespace vt
