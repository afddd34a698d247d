// Packing PNG images into an icon file: ICONDIR, one 16-byte entry per image, then the images.
#include <stdexcept>

#include "artwork.h"

namespace artwork {
namespace {

void put16(std::vector<unsigned char> &b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char> &b, size_t v) {
  put16(b, static_cast<unsigned>(v & 0xFFFF));
  put16(b, static_cast<unsigned>(v >> 16));
}

}  // namespace

std::vector<unsigned char> iconFile(const std::vector<std::vector<unsigned char>> &images, const std::vector<int> &sizes) {
  if (images.size() != sizes.size() || images.empty()) throw std::invalid_argument("one size per icon image");
  std::vector<unsigned char> file;
  put16(file, 0);
  put16(file, 1);  // an icon, not a cursor
  put16(file, static_cast<unsigned>(images.size()));
  size_t offset = 6 + 16 * images.size();
  for (size_t i = 0; i < images.size(); ++i) {
    file.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));
    file.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));
    file.push_back(0);  // no palette
    file.push_back(0);
    put16(file, 1);   // planes
    put16(file, 32);  // bits per pixel
    put32(file, images[i].size());
    put32(file, offset);
    offset += images[i].size();
  }
  for (const auto &image : images) file.insert(file.end(), image.begin(), image.end());
  return file;
}

}  // namespace artwork
