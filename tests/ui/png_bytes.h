// Small PNGs made in memory for the stand-in's tests, and pixels read back from files.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace uitest {

// A width x height PNG filled with one ARGB colour (not premultiplied).
inline std::vector<unsigned char> solidPng(int width, int height, uint32_t argb) {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::vector<unsigned char> bytes;
  cairo_surface_write_to_png_stream(
      surface,
      [](void *closure, const unsigned char *data, unsigned int length) {
        auto *out = static_cast<std::vector<unsigned char> *>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

// The premultiplied ARGB pixel at (x, y) of a PNG file; 0 when it cannot be read.
inline uint32_t pngPixel(const std::string &path, int x, int y) {
  cairo_surface_t *surface = cairo_image_surface_create_from_png(path.c_str());
  uint32_t pixel = 0;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(surface) &&
      y < cairo_image_surface_get_height(surface)) {
    cairo_surface_flush(surface);
    const unsigned char *row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    pixel = reinterpret_cast<const uint32_t *>(row)[x];
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) pixel |= 0xFF000000u;
  }
  cairo_surface_destroy(surface);
  return pixel;
}

}  // namespace uitest
