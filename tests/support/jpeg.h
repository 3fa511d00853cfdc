// JPEG pictures decoded for the tests, with libjpeg.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

struct Picture {
  int width = 0, height = 0, components = 0;
  std::vector<unsigned char> pixels;  // rows of RGB
  std::array<int, 3> at(int x, int y) const {
    const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Decodes a JPEG with libjpeg; none when it is not one.
std::optional<Picture> decodeJpeg(const std::string& bytes);

}  // namespace vt::test
