#include "json_reader.h"

// Boost.JSON in its header-only form, compiled once here: no extra shared library to load at
// start-up.
#include <boost/json/basic_parser_impl.hpp>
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
  if (end - at < 6 || at[1] != 'u') return -1;
  long unit = 0;
  for (int i = 2; i < 6; ++i) {
    const char c = at[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Stands for a text left in the input, with the text's number after it: no text the parser
// gives can start with this byte, which is never valid UTF-8.
constexpr char keptMark = '\xFF';

// Builds the value as Boost.JSON's own parser does (the last of duplicate keys in the place of
// the first), but for the "data" of each item of a result's content: when that text lies in the
// input unescaped and is wanted there, it stays there, and the value holds a mark. A picture of
// megabytes is then neither copied nor held twice.
struct Builder {
  static constexpr std::size_t max_object_size = boost::json::object::max_size(),
                               max_array_size = boost::json::array::max_size(),
                               max_key_size = boost::json::string::max_size(),
                               max_string_size = boost::json::string::max_size();
  using error_code = boost::system::error_code;
  using Value = boost::json::value;

  explicit Builder(boost::json::storage_ptr values)
      : memory(std::move(values)), text(memory), root(memory) {}

  boost::json::storage_ptr memory;        // every value's, so that values move and are never copied
  std::span<char> line;                   // where the texts to keep lie; none are when it is empty
  std::vector<Value> open;                // the arrays and objects being filled, outermost first
  std::vector<boost::json::string> keys;  // the key of the member being read in each of them
  boost::json::string text;               // the text or key read so far, when it came in parts
  std::vector<std::span<char>> kept;      // the texts left in the line, by number
  Value root;

  bool add(Value value) {
    if (open.empty())
      root = std::move(value);
    else if (auto* array = open.back().if_array())
      array->push_back(std::move(value));
    else
      open.back().get_object().insert_or_assign(keys.back(), std::move(value));
    return true;
  }
  bool begin(Value container) {
    open.push_back(std::move(container));
    keys.emplace_back(memory);
    return true;
  }
  bool end() {
    Value done = std::move(open.back());
    open.pop_back();
    keys.pop_back();
    return add(std::move(done));
  }
  bool append(std::string_view part) {
    text.append(part);
    return true;
  }
  boost::json::string taken() { return std::exchange(text, boost::json::string(memory)); }
  // A text that came whole as a view of the line had no escape in it.
  bool keeps(std::string_view last) const {
    const auto start = reinterpret_cast<std::uintptr_t>(line.data()),
               at = reinterpret_cast<std::uintptr_t>(last.data());
    return text.empty() && !last.empty() && at >= start &&
           at - start + last.size() <= line.size() && open.size() == 4 && open[0].is_object() &&
           keys[0] == "result" && open[1].is_object() && keys[1] == "content" &&
           open[2].is_array() && open[3].is_object() && keys[3] == "data";
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return begin(boost::json::object(memory)); }
  bool on_object_end(std::size_t, error_code&) { return end(); }
  bool on_array_begin(error_code&) { return begin(boost::json::array(memory)); }
  bool on_array_end(std::size_t, error_code&) { return end(); }
  bool on_key_part(std::string_view part, std::size_t, error_code&) { return append(part); }
  bool on_key(std::string_view part, std::size_t, error_code&) {
    append(part);
    keys.back() = taken();
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, error_code&) { return append(part); }
  bool on_string(std::string_view last, std::size_t, error_code&) {
    if (!keeps(last)) return append(last) && add(taken());
    kept.push_back({line.data() + (last.data() - line.data()), last.size()});
    boost::json::string mark(1, keptMark, memory);
    mark.append(std::to_string(kept.size() - 1));
    return add(std::move(mark));
  }
  bool on_number_part(std::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t n, std::string_view, error_code&) { return add(Value(n, memory)); }
  bool on_uint64(std::uint64_t n, std::string_view, error_code&) { return add(Value(n, memory)); }
  bool on_double(double n, std::string_view, error_code&) { return add(Value(n, memory)); }
  bool on_bool(bool b, error_code&) { return add(Value(b, memory)); }
  bool on_null(error_code&) { return add(Value(nullptr, memory)); }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }
};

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

namespace {

// `text` parsed as it is, its escapes already rewritten: the texts to keep are kept where they
// lie in `keptIn`, which holds the text, or nowhere when it is empty.
std::optional<JsonInPlace> parse(std::string_view text, std::span<char> keptIn,
                                 boost::json::storage_ptr memory) {
  boost::json::parse_options options;
  options.max_depth = maxJsonDepth;
  boost::json::basic_parser<Builder> parser(options, std::move(memory));
  Builder& builder = parser.handler();
  builder.line = keptIn;
  boost::system::error_code error;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error || used != text.size()) return std::nullopt;
  return JsonInPlace{std::move(builder.root), std::move(builder.kept)};
}

}  // namespace

std::optional<JsonInPlace> parseJsonInPlace(std::span<char> text, bool keepData,
                                            boost::json::storage_ptr memory) {
  text = text.first(rewriteEscapes(text.data(), text.size()));
  return parse({text.data(), text.size()}, keepData ? text : std::span<char>(), std::move(memory));
}

std::optional<std::size_t> keptNumber(std::string_view text) {
  if (text.empty() || text[0] != keptMark) return std::nullopt;
  std::size_t number = 0;
  std::from_chars(text.data() + 1, text.data() + text.size(), number);
  return number;
}

// A text without escapes is read where it is; one with them, from a copy rewritten.
std::optional<boost::json::value> parseJson(std::string_view text,
                                            boost::json::storage_ptr memory) {
  std::string copy;
  if (text.find('\\') != std::string_view::npos) {
    copy.assign(text);
    copy.resize(rewriteEscapes(copy.data(), copy.size()));
    text = copy;
  }
  auto read = parse(text, {}, std::move(memory));
  if (!read) return std::nullopt;
  return std::move(read->value);
}

}  // namespace vt
