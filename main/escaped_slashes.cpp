#include "escaped_slashes.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vt {

namespace {

// The high bit of each byte of `word` that is a backslash; the lowest set bit marks the first
// one exactly (bits above it may be false, from the borrow), which is all that is used.
constexpr std::uint64_t backslashBits(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::uint64_t x = word ^ (ones * '\\');
  return (x - ones) & ~x & highs;
}

// How many bytes of `word`, in memory order, come before its first backslash (`bits` nonzero).
std::size_t bytesBefore(std::uint64_t bits, const char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
  } else {
    std::size_t count = 0;
    while (bytes[count] != '\\') ++count;
    return count;
  }
}

}  // namespace

// Eight bytes a step: a picture with every "/" escaped has one backslash in some 64 bytes, and a
// call of memchr and memmove for each of those short runs would cost more than the runs.
std::size_t unescapeSlashes(char* data, std::size_t to, std::size_t from, std::size_t end,
                            bool& escaping) {
  while (from < end) {
    if (!escaping) {
      for (; end - from >= 8; from += 8, to += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + from, 8);
        if (const std::uint64_t bits = backslashBits(word); bits != 0) {
          // The bytes before the backslash, one by one: a whole word stored at `to` could land
          // on bytes not yet read.
          const std::size_t before = bytesBefore(bits, data + from);
          for (std::size_t i = 0; i < before; ++i) data[to++] = data[from++];
          break;
        }
        std::memcpy(data + to, &word, 8);  // read before written: `to` is at most `from`
      }
      if (from == end) break;
    }
    const char c = data[from++];
    if (escaping) {
      escaping = false;
      if (c == '/') {
        data[to - 1] = '/';  // over the backslash
        continue;
      }
    } else {
      escaping = c == '\\';
    }
    data[to++] = c;
  }
  return to;
}

}  // namespace vt
