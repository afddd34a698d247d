/*
 * Implements the shared drawing helpers (colours, rounded boxes, the panel, the page face and the
 * logo) and the Image that owns a Cairo ARGB32 surface with its context. Each helper builds a path
 * on the context, sets a source and then fills or strokes, so helpers never rely on a path left by
 * another. drawFace calls drawLogo last, so the logo lies over the brushed face. png reads the
 * finished surface, turns its premultiplied pixels into straight RGBA and hands them to encodePng;
 * save writes those bytes to a file.
 */
#include "canvas.h"

#include "png_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace artwork {

void setColour(cairo_t *cr, Rgb c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void roundedRect(cairo_t *cr, Box b, double r) {
  // Starting a new sub-path keeps the first arc from being joined by a line to any current point
  // left by earlier drawing.
  cairo_new_sub_path(cr);
  // The four corner arcs run clockwise in Cairo's y-down space, starting at the top right; a
  // radius above half the box's width or height makes the corners overlap.
  cairo_arc(cr, b.right - r, b.top + r, r, -M_PI / 2, 0);
  cairo_arc(cr, b.right - r, b.bottom - r, r, 0, M_PI / 2);
  cairo_arc(cr, b.left + r, b.bottom - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, b.left + r, b.top + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void drawPanel(cairo_t *cr, Box b, bool lit, double headerY) {
  // Soft shadow below and right, then the body with a vertical sheen.
  roundedRect(cr, Box{b.left + 1, b.top + 2, b.right + 2, b.bottom + 3}, 7);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_fill(cr);
  const Rgb fill = lit ? kPanel : kPanelDim;
  cairo_pattern_t *sheen = cairo_pattern_create_linear(0, b.top, 0, b.bottom);
  cairo_pattern_add_color_stop_rgb(sheen, 0, fill.r + 0.03, fill.g + 0.03, fill.b + 0.035);
  cairo_pattern_add_color_stop_rgb(sheen, 1, fill.r - 0.02, fill.g - 0.02, fill.b - 0.02);
  roundedRect(cr, b, 6);
  cairo_set_source(cr, sheen);
  // fill_preserve keeps the path for the rim stroke; the pattern can be released right away
  // because the context holds its own reference to its source.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(sheen);
  cairo_set_line_width(cr, 1);
  setColour(cr, lit ? kRim : kPanelDim, lit ? 1.0 : 0.9);
  cairo_stroke(cr);
  // The top highlight line inside the rim.
  cairo_move_to(cr, b.left + 7, b.top + 1.5);
  cairo_line_to(cr, b.right - 7, b.top + 1.5);
  cairo_set_source_rgba(cr, 1, 1, 1, lit ? 0.08 : 0.03);
  cairo_stroke(cr);
  // The rule is drawn only on lit panels given a header height; its gradient fades from
  // transparent at both ends to 0.7 alpha in the middle.
  if (headerY > 0 && lit) {
    cairo_pattern_t *rule = cairo_pattern_create_linear(b.left, 0, b.right, 0);
    cairo_pattern_add_color_stop_rgba(rule, 0, kAccent.r, kAccent.g, kAccent.b, 0);
    cairo_pattern_add_color_stop_rgba(rule, 0.5, kAccent.r, kAccent.g, kAccent.b, 0.7);
    cairo_pattern_add_color_stop_rgba(rule, 1, kAccent.r, kAccent.g, kAccent.b, 0);
    cairo_move_to(cr, b.left + 10, headerY + 0.5);
    cairo_line_to(cr, b.right - 10, headerY + 0.5);
    cairo_set_source(cr, rule);
    cairo_stroke(cr);
    cairo_pattern_destroy(rule);
  }
}

void drawLogo(cairo_t *cr, Box b) {
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, b.bottom - b.top);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "Quil", &ext);
  // x_bearing is the gap from the text origin to the ink, so this x puts the ink's right edge
  // exactly on b.right.
  const double x = b.right - ext.width - ext.x_bearing, y = b.bottom - 2;
  // An accent swash under the word, then the word with a faint glow.
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, x - 4, y + 1.5);
  cairo_curve_to(cr, x + ext.width * 0.3, y + 4.5, x + ext.width * 0.7, y - 0.5, b.right + 2, y + 2);
  setColour(cr, kAccent);
  cairo_stroke(cr);
  cairo_move_to(cr, x, y - 2);
  cairo_text_path(cr, "Quil");
  cairo_set_source_rgb(cr, 0.96, 0.97, 0.98);
  cairo_fill(cr);
}

void drawFace(cairo_t *cr, int width, int height, bool withPageButton) {
  cairo_pattern_t *face = cairo_pattern_create_linear(0, 0, 0, height);
  cairo_pattern_add_color_stop_rgb(face, 0, kFace.r + 0.04, kFace.g + 0.04, kFace.b + 0.045);
  cairo_pattern_add_color_stop_rgb(face, 0.18, kFace.r, kFace.g, kFace.b);
  cairo_pattern_add_color_stop_rgb(face, 1, kFace.r - 0.03, kFace.g - 0.03, kFace.b - 0.03);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_set_source(cr, face);
  cairo_fill(cr);
  cairo_pattern_destroy(face);
  // Brushed metal: fine horizontal hairlines of varying light.
  cairo_set_line_width(cr, 1);
  for (int y = 0; y < height; y += 2) {
    // The product of the two sines lies in -1..1, so each hairline's alpha lies between 0 and
    // 0.024, and one is drawn on every second row.
    const double light = 0.012 * (1 + std::sin(y * 0.73) * std::sin(y * 0.191));
    cairo_move_to(cr, 0, y + 0.5);
    cairo_line_to(cr, width, y + 0.5);
    cairo_set_source_rgba(cr, 1, 1, 1, light);
    cairo_stroke(cr);
  }
  // The title strip's rule and the window's bevel.
  cairo_move_to(cr, 0, 47.5);
  cairo_line_to(cr, width, 47.5);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_stroke(cr);
  cairo_move_to(cr, 0, 48.5);
  cairo_line_to(cr, width, 48.5);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.06);
  cairo_stroke(cr);
  // The 0.5 inset keeps the 1 px bevel on the outermost pixels rather than half outside the
  // surface.
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
  cairo_stroke(cr);
  if (withPageButton) {
    // The page button: a raised key with an arrow at its right end.
    const Box key{10, 10, 170, 40};
    cairo_pattern_t *shade = cairo_pattern_create_linear(0, key.top, 0, key.bottom);
    cairo_pattern_add_color_stop_rgb(shade, 0, 0.20, 0.215, 0.24);
    cairo_pattern_add_color_stop_rgb(shade, 1, 0.11, 0.115, 0.13);
    roundedRect(cr, Box{key.left + 1, key.top + 2, key.right + 1, key.bottom + 2}, 5);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_fill(cr);
    roundedRect(cr, key, 5);
    cairo_set_source(cr, shade);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(shade);
    setColour(cr, kRim);
    cairo_stroke(cr);
    cairo_move_to(cr, key.right - 16, key.top + 9);
    cairo_line_to(cr, key.right - 9, (key.top + key.bottom) / 2);
    cairo_line_to(cr, key.right - 16, key.bottom - 9);
    cairo_set_line_width(cr, 2);
    setColour(cr, kAccent);
    cairo_stroke(cr);
  }
  // drawLogo right-aligns the word at x = 656, so on the 669-wide page it ends 13 px from the
  // right edge, at 32 px text size.
  drawLogo(cr, Box{560, 8, 656, 40});
}

// surface is declared before cr and so is created first, as cairo_create requires.
Image::Image(int width, int height)
    : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr(cairo_create(surface)) {}

Image::~Image() {
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

std::vector<unsigned char> Image::png(const Rgb *solidColour) const {
  // Flushing makes any pending drawing reach the pixel memory before it is read.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char *data = cairo_image_surface_get_data(surface);
  std::vector<uint8_t> rgba;
  rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Rows lie stride bytes apart, which may be more than width * 4.
    const auto *row = reinterpret_cast<const uint32_t *>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      // Cairo keeps premultiplied ARGB in native words; PNG wants straight RGBA bytes.
      const uint32_t p = row[x];
      // Reading each pixel as a native 32-bit word puts alpha in the top byte whatever the
      // machine's byte order.
      const uint32_t a = p >> 24;
      uint32_t channel[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
      // Un-premultiplies with rounding: a channel of 64 at alpha 128 gives (64*255 + 64) / 128 =
      // 128; the cap at 255 keeps rounding from overflowing a byte, and fully transparent pixels
      // become black.
      for (uint32_t &c : channel) c = a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a);
      // Only covered pixels take the solid colour; fully transparent ones stay 0,0,0,0.
      if (solidColour != nullptr && a != 0) {
        channel[0] = static_cast<uint32_t>(std::lround(solidColour->r * 255));
        channel[1] = static_cast<uint32_t>(std::lround(solidColour->g * 255));
        channel[2] = static_cast<uint32_t>(std::lround(solidColour->b * 255));
      }
      rgba.insert(rgba.end(), {static_cast<uint8_t>(channel[0]), static_cast<uint8_t>(channel[1]),
                               static_cast<uint8_t>(channel[2]), static_cast<uint8_t>(a)});
    }
  }
  return encodePng(width, height, rgba);
}

void Image::save(const std::string &path, const Rgb *solidColour) const {
  const std::vector<unsigned char> bytes = png(solidColour);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed through the write, so this one check also reports an
  // unopenable path.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace artwork
