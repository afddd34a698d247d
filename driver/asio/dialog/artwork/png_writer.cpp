/*
 * Encodes RGBA pixels as a PNG file: the signature, an IHDR chunk, one IDAT chunk holding every
 * filtered row in a single zlib stream, and an empty IEND. Each chunk is written through chunk(),
 * which adds its length, type, data and CRC.
 */
#include "png_writer.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace artwork {
namespace {

// Big-endian, as PNG stores all its integers.
void put32(std::vector<unsigned char> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// The CRC covers the type and the data but not the length, so start marks the offset just past the
// length. Only the first four characters of type are written.
void chunk(std::vector<unsigned char> &out, const char type[5], const std::vector<unsigned char> &data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::vector<unsigned char> encodePng(int width, int height, const std::vector<uint8_t> &rgba) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
    throw std::invalid_argument("pixel count does not match the size");
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter 0, not interlaced
  chunk(out, "IHDR", header);
  // Each row with filter type "up" (differences to the row above): the flat panels compress well.
  const size_t stride = static_cast<size_t>(width) * 4;
  std::vector<unsigned char> rows;
  rows.reserve((stride + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows.push_back(2);
    for (size_t x = 0; x < stride; ++x) {
      // Row 0 takes 0 as the row above, so its bytes are stored unchanged. The subtraction wraps
      // modulo 256: 10 under 200 stores 66.
      const uint8_t above = y > 0 ? rgba[(static_cast<size_t>(y) - 1) * stride + x] : 0;
      rows.push_back(static_cast<unsigned char>(rgba[static_cast<size_t>(y) * stride + x] - above));
    }
  }
  // compress2 writes a zlib stream with its header and checksum, which is the form IDAT data
  // takes. packedSize comes back as the length actually used.
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK)
    throw std::runtime_error("deflate failed");
  packed.resize(packedSize);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace artwork
