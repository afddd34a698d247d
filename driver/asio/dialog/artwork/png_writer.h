// PNG files from 8-bit RGBA pixels with straight (not premultiplied) alpha, so that a colour
// drawn half-transparent is stored exactly as given.
#pragma once

#include <cstdint>
#include <vector>

namespace artwork {

std::vector<unsigned char> encodePng(int width, int height, const std::vector<uint8_t> &rgba);

}  // namespace artwork
