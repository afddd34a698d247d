// Drawing helpers shared by every piece of the dialog's artwork: the palette, the panel style and
// writing an image out. One look for the whole skin: near-black brushed metal, dark recessed
// panels with a fine light rim, white type, a cool blue accent.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

namespace artwork {

struct Rgb {
  double r, g, b;
};

// The palette (0..1 components).
constexpr Rgb kFace{0.075, 0.078, 0.086};       // window face
constexpr Rgb kPanel{0.125, 0.133, 0.148};      // panel fill
constexpr Rgb kPanelDim{0.090, 0.094, 0.102};   // an unlit panel
constexpr Rgb kRim{0.255, 0.275, 0.310};        // panel rim
constexpr Rgb kAccent{0.235, 0.639, 0.925};     // blue accent
constexpr Rgb kSlot{0.020, 0.020, 0.024};       // grooves and slots
constexpr Rgb kVeilGrey{136 / 255.0, 132 / 255.0, 132 / 255.0};  // the veils' grey, at alpha 127
constexpr double kVeilAlpha = 127 / 255.0;

struct Box {
  double left, top, right, bottom;
};

void setColour(cairo_t *cr, Rgb c, double alpha = 1.0);
void roundedRect(cairo_t *cr, Box box, double radius);

// A recessed panel with its rim, a top highlight and a thin header rule under headerY (0: none).
void drawPanel(cairo_t *cr, Box box, bool lit = true, double headerY = 0);
// The page background: brushed face, title strip, page-button box and the maker's logo.
void drawFace(cairo_t *cr, int width, int height, bool withPageButton);
// The maker's logo, "Quil", right-aligned in box.
void drawLogo(cairo_t *cr, Box box);

// A transparent ARGB surface with its drawing context.
struct Image {
  Image(int width, int height);
  ~Image();
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;
  // The PNG file. With solidColour, every pixel keeps its alpha but takes that colour exactly
  // (the veils: one colour at one opacity, whatever the edges' smoothing).
  std::vector<unsigned char> png(const Rgb *solidColour = nullptr) const;
  void save(const std::string &path, const Rgb *solidColour = nullptr) const;

  cairo_surface_t *surface;
  cairo_t *cr;
};

}  // namespace artwork
