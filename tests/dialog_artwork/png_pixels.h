// Decodes an 8-bit RGBA PNG (the kind the artwork program writes) into straight RGBA pixels, so
// tests can read exact colours and opacities. Nothing else is accepted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace arttest {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  // {r, g, b, a} of one pixel.
  std::vector<int> at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

// Empty pixels (width 0) with the reason in error when the data is not such a PNG.
Pixels decodePng(const unsigned char *data, size_t size, std::string &error);

}  // namespace arttest
