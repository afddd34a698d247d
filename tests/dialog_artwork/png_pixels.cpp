/*
 * Decodes one PNG from memory into straight RGBA so the artwork tests can compare exact pixel
 * values. decodePng walks the chunk list once: IHDR supplies the size and is checked for 8-bit
 * RGBA without interlacing, and every IDAT body is appended to one compressed buffer. That buffer
 * is inflated in a single zlib call into rows that each start with a filter byte. Each row is then
 * unfiltered against the row above and the pixel to its left, using paeth for filter 4. On any
 * failure it returns empty Pixels with the reason in error.
 */
#include "png_pixels.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace arttest {
namespace {

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths and image sizes.
uint32_t big32(const unsigned char *p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// Predicts from the neighbour closest to a + b - c, preferring a, then b, on ties. For example
// a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c is chosen.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

Pixels decodePng(const unsigned char *data, size_t size, std::string &error) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Pixels pixels;
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return error = "no PNG signature", Pixels{};
  std::vector<unsigned char> packed;
  // Each chunk is a 4-byte length, a 4-byte type, the body and 4 trailing bytes, hence the 12. The
  // loop stops when fewer than 12 bytes remain.
  for (size_t at = 8; at + 12 <= size;) {
    const uint32_t length = big32(data + at);
    // Compared against the bytes left rather than as at + 12 + length, so a huge length cannot
    // wrap the sum.
    if (length > size - at - 12) return error = "chunk runs past the end", Pixels{};
    const std::string type(reinterpret_cast<const char *>(data + at + 4), 4);
    const unsigned char *body = data + at + 8;
    if (type == "IHDR") {
      pixels.width = static_cast<int>(big32(body));
      pixels.height = static_cast<int>(big32(body + 4));
      // Bytes 8, 9 and 12 of the IHDR body are the bit depth, the colour type (6 is RGBA) and the
      // interlace method.
      if (body[8] != 8 || body[9] != 6 || body[12] != 0) return error = "not 8-bit RGBA, not interlaced", Pixels{};
    } else if (type == "IDAT") {
      packed.insert(packed.end(), body, body + length);
    }
    at += 12 + length;
  }
  // Four bytes per pixel. Each inflated row carries one extra leading filter byte, so a 669-pixel
  // row takes 2677 bytes.
  const size_t stride = static_cast<size_t>(pixels.width) * 4;
  std::vector<unsigned char> rows((stride + 1) * static_cast<size_t>(pixels.height));
  uLongf rowsSize = static_cast<uLongf>(rows.size());
  // The width check also catches a file with no IHDR, which leaves width at 0. Inflating to
  // exactly rows.size() rejects data that is short or long.
  if (pixels.width <= 0 || uncompress(rows.data(), &rowsSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      rowsSize != rows.size())
    return error = "image data does not inflate to the image's size", Pixels{};
  pixels.rgba.resize(stride * static_cast<size_t>(pixels.height));
  for (int y = 0; y < pixels.height; ++y) {
    const unsigned char filter = rows[static_cast<size_t>(y) * (stride + 1)];
    const unsigned char *in = &rows[static_cast<size_t>(y) * (stride + 1) + 1];
    uint8_t *out = &pixels.rgba[static_cast<size_t>(y) * stride];
    // The first row has no row above, so b and c read as 0 there.
    const uint8_t *up = y > 0 ? out - stride : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      const int a = x >= 4 ? out[x - 4] : 0, b = up != nullptr ? up[x] : 0, c = (x >= 4 && up != nullptr) ? up[x - 4] : 0;
      const int predictor = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : paeth(a, b, c);
      if (filter > 4) return error = "unknown row filter", Pixels{};
      // The sum wraps modulo 256 through the uint8_t cast, as PNG filtering requires.
      out[x] = static_cast<uint8_t>(in[x] + predictor);
    }
  }
  return pixels;
}

}  // namespace arttest
