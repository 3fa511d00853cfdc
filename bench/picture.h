// The benchmarks' picture: pseudo-random bytes, so that nothing about it is cheap to decode.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

inline std::string pictureBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 32);
  }
  return bytes;
}

}  // namespace vt
