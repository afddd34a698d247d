// The controls' images: icons, buttons, LEDs, the fader cap and the slider knob.
#include <cairo.h>

#include <cmath>

#include "artwork.h"

namespace artwork {
namespace {

int widthOf(const Image &i) { return cairo_image_surface_get_width(i.surface); }
int heightOf(const Image &i) { return cairo_image_surface_get_height(i.surface); }

void radialBall(cairo_t *cr, double cx, double cy, double r, Rgb c, double shine) {
  cairo_pattern_t *p = cairo_pattern_create_radial(cx - r * 0.35, cy - r * 0.4, r * 0.1, cx, cy, r);
  cairo_pattern_add_color_stop_rgb(p, 0, std::fmin(1, c.r + shine), std::fmin(1, c.g + shine), std::fmin(1, c.b + shine));
  cairo_pattern_add_color_stop_rgb(p, 1, c.r * 0.55, c.g * 0.55, c.b * 0.55);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void buttonText(cairo_t *cr, double cx, double cy, const char *text, double size) {
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
  cairo_show_text(cr, text);
}

// The path of the ellipse that fills the image but for a pixel all round, scaled by k about its
// centre (the discs are seen at an angle when the image is not square).
void discPath(cairo_t *cr, double w, double h, double k) {
  cairo_save(cr);
  cairo_translate(cr, w / 2, h / 2);
  cairo_scale(cr, k * (w - 2) / 2, k * (h - 2) / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

// Fills the current path with the source already set and draws its rim over the edge.
void fillWithRim(cairo_t *cr, Rgb rim, double lineWidth = 1) {
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, lineWidth);
  setColour(cr, rim);
  cairo_stroke(cr);
}

// The same with a gradient as the fill, which it releases.
void fillWithRim(cairo_t *cr, cairo_pattern_t *shade, Rgb rim, double lineWidth = 1) {
  cairo_set_source(cr, shade);
  fillWithRim(cr, rim, lineWidth);
  cairo_pattern_destroy(shade);
}

// A top-to-bottom gradient over height h.
cairo_pattern_t *verticalShade(double h, Rgb top, Rgb bottom) {
  cairo_pattern_t *shade = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(shade, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(shade, 1, bottom.r, bottom.g, bottom.b);
  return shade;
}

// The dark well of a radio button or check box, in the current path.
void fillWell(cairo_t *cr) {
  setColour(cr, Rgb{0.02, 0.02, 0.025});
  fillWithRim(cr, Rgb{0.45, 0.48, 0.53});
}

// A fader's or slider's cap: the shadow, then the body, shaded along the way it moves with a dark
// crease in the middle, a dark rim, and the index line across its middle.
void drawCap(cairo_t *cr, Box body, Box shadow, bool movesSideways, Rgb index) {
  roundedRect(cr, shadow, 4);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_fill(cr);
  cairo_pattern_t *shade = movesSideways ? cairo_pattern_create_linear(body.left, 0, body.right, 0)
                                         : cairo_pattern_create_linear(0, body.top, 0, body.bottom);
  cairo_pattern_add_color_stop_rgb(shade, 0, 0.42, 0.44, 0.48);
  cairo_pattern_add_color_stop_rgb(shade, 0.48, 0.20, 0.21, 0.23);
  cairo_pattern_add_color_stop_rgb(shade, 0.52, 0.16, 0.17, 0.19);
  cairo_pattern_add_color_stop_rgb(shade, 1, 0.30, 0.31, 0.34);
  roundedRect(cr, body, 4);
  fillWithRim(cr, shade, Rgb{0.05, 0.05, 0.06});
  const double middleX = (body.left + body.right) / 2, middleY = (body.top + body.bottom) / 2;
  if (movesSideways) {
    cairo_move_to(cr, middleX + 0.5, body.top + 3);
    cairo_line_to(cr, middleX + 0.5, body.bottom - 3);
  } else {
    cairo_move_to(cr, body.left + 3, middleY + 0.5);
    cairo_line_to(cr, body.right - 3, middleY + 0.5);
  }
  cairo_set_line_width(cr, 2);
  setColour(cr, index);
  cairo_stroke(cr);
}

}  // namespace

void drawRecordIcon(Image &image) {
  // A vinyl record seen at an angle: black disc, grooves, a red label.
  cairo_t *cr = image.cr;
  const double w = widthOf(image), h = heightOf(image);
  discPath(cr, w, h, 1);
  cairo_set_source_rgb(cr, 0.04, 0.04, 0.05);
  fillWithRim(cr, Rgb{0.55, 0.58, 0.62});
  for (double k : {0.82, 0.66}) {
    discPath(cr, w, h, k);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.16);
    cairo_stroke(cr);
  }
  discPath(cr, w, h, 0.34);
  cairo_set_source_rgb(cr, 0.85, 0.22, 0.18);
  cairo_fill(cr);
  cairo_arc(cr, w / 2, h / 2, 1, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.02, 0.02, 0.02);
  cairo_fill(cr);
}

void drawDiscIcon(Image &image) {
  // A compact disc at an angle: silver with a rainbow sheen and a clear hub.
  cairo_t *cr = image.cr;
  const double w = widthOf(image), h = heightOf(image);
  cairo_pattern_t *sheen = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(sheen, 0.0, 0.80, 0.82, 0.86);
  cairo_pattern_add_color_stop_rgb(sheen, 0.35, 0.62, 0.78, 0.92);
  cairo_pattern_add_color_stop_rgb(sheen, 0.5, 0.90, 0.80, 0.95);
  cairo_pattern_add_color_stop_rgb(sheen, 0.7, 0.70, 0.90, 0.78);
  cairo_pattern_add_color_stop_rgb(sheen, 1.0, 0.55, 0.57, 0.62);
  discPath(cr, w, h, 1);
  fillWithRim(cr, sheen, Rgb{0.35, 0.37, 0.40});
  discPath(cr, w, h, 0.26);
  cairo_set_source_rgb(cr, 0.30, 0.32, 0.36);
  cairo_fill(cr);
  cairo_arc(cr, w / 2, h / 2, 1.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.06);
  cairo_fill(cr);
}

void drawRadio(Image &image, bool selected) {
  cairo_t *cr = image.cr;
  const double c = widthOf(image) / 2.0;
  cairo_arc(cr, c, c, c - 0.5, 0, 2 * M_PI);
  fillWell(cr);
  if (selected) radialBall(cr, c, c, c - 3.5, kAccent, 0.45);
}

void drawLed(Image &image, const Rgb *lit) {
  cairo_t *cr = image.cr;
  const double c = widthOf(image) / 2.0;
  if (lit != nullptr) {  // the glow around a lit lamp
    cairo_pattern_t *glow = cairo_pattern_create_radial(c, c, 2, c, c, c);
    cairo_pattern_add_color_stop_rgba(glow, 0, lit->r, lit->g, lit->b, 0.6);
    cairo_pattern_add_color_stop_rgba(glow, 1, lit->r, lit->g, lit->b, 0);
    cairo_arc(cr, c, c, c, 0, 2 * M_PI);
    cairo_set_source(cr, glow);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
  }
  cairo_arc(cr, c, c, 5.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.03, 0.03, 0.035);
  cairo_fill(cr);
  radialBall(cr, c, c, 4.5, lit != nullptr ? *lit : Rgb{0.36, 0.37, 0.39}, lit != nullptr ? 0.55 : 0.25);
}

void drawDropDownArrow(Image &image) {
  cairo_t *cr = image.cr;
  const double w = widthOf(image), h = heightOf(image);
  roundedRect(cr, Box{0.5, 0.5, w - 0.5, h - 0.5}, 3);
  cairo_pattern_t *shade = verticalShade(h, Rgb{0.28, 0.30, 0.33}, Rgb{0.14, 0.15, 0.17});
  fillWithRim(cr, shade, kRim);
  cairo_move_to(cr, w / 2 - 5, h / 2 - 2.5);
  cairo_line_to(cr, w / 2 + 5, h / 2 - 2.5);
  cairo_line_to(cr, w / 2, h / 2 + 3.5);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.95, 0.96, 0.97);
  cairo_fill(cr);
}

void drawFaderCap(Image &image) {
  // A vertical fader's cap seen from above. The dialog centres the image 3 px right of and 4 px
  // below the fader's point, so that point is (29, 19) in the image: the cap's middle. Its
  // shadow falls towards the lower right.
  cairo_t *cr = image.cr;
  const double cx = 29, cy = 19;
  // The index line in white, that reads against the scale.
  drawCap(cr, Box{cx - 24, cy - 12, cx + 24, cy + 12}, Box{cx - 24 + 5, cy - 12 + 6, cx + 24 + 5, cy + 12 + 7}, false,
          Rgb{0.97, 0.97, 0.97});
}

void drawSliderKnob(Image &image) {
  // A horizontal slider's cap. The dialog centres the image 4 px right of and 7 px above the
  // slider's point, so that point is (18, 38) in the image; the groove runs some 12 px above the
  // point, and the cap sits on it, its middle at (18, 25.5).
  cairo_t *cr = image.cr;
  const double cx = 18, cy = 25.5;
  drawCap(cr, Box{cx - 11, cy - 18, cx + 11, cy + 18}, Box{cx - 11 + 5, cy - 18 + 5, cx + 11 + 6, cy + 18 + 6}, true,
          kAccent);
}

void drawFirmwareButton(Image &image, ButtonState state) {
  // The dialog writes "Update Firmware" on it in black: every state stays light enough for that.
  cairo_t *cr = image.cr;
  const double w = widthOf(image), h = heightOf(image);
  Rgb top{0.62, 0.64, 0.67}, bottom{0.40, 0.42, 0.45};  // idle: the darkest of the three
  if (state == ButtonState::kRunning) {
    top = {0.55, 0.90, 0.45};
    bottom = {0.22, 0.62, 0.20};
  } else if (state == ButtonState::kNewFirmware) {
    top = {1.00, 0.76, 0.35};
    bottom = {0.90, 0.47, 0.08};
  }
  cairo_pattern_t *shade = verticalShade(h, top, bottom);
  roundedRect(cr, Box{0.5, 0.5, w - 0.5, h - 0.5}, 4);
  fillWithRim(cr, shade, Rgb{0.03, 0.03, 0.04});
  cairo_move_to(cr, 4, 2);
  cairo_line_to(cr, w - 4, 2);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
  cairo_stroke(cr);
}

void drawCheckbox(Image &image, bool ticked) {
  cairo_t *cr = image.cr;
  const double s = widthOf(image);
  roundedRect(cr, Box{0.5, 0.5, s - 0.5, s - 0.5}, 2);
  fillWell(cr);
  if (ticked) {
    cairo_move_to(cr, 3, 6.5);
    cairo_line_to(cr, 5.5, 9.5);
    cairo_line_to(cr, 10.5, 3);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    setColour(cr, kAccent);
    cairo_stroke(cr);
  }
}

void drawUsbSymbol(Image &image) {
  // The USB trident lying on its side: a stem with a round end, an arrow head, two branches.
  cairo_t *cr = image.cr;
  cairo_set_source_rgb(cr, 0.92, 0.93, 0.95);
  cairo_set_line_width(cr, 1.2);
  cairo_move_to(cr, 3, 5);
  cairo_line_to(cr, 16, 5);
  cairo_stroke(cr);
  cairo_arc(cr, 2.5, 5, 2, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_move_to(cr, 20.5, 5);
  cairo_line_to(cr, 16, 2.5);
  cairo_line_to(cr, 16, 7.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_move_to(cr, 6, 5);
  cairo_line_to(cr, 9, 1.5);
  cairo_line_to(cr, 12, 1.5);
  cairo_stroke(cr);
  cairo_arc(cr, 12.5, 1.5, 1.2, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_move_to(cr, 8, 5);
  cairo_line_to(cr, 11, 8.5);
  cairo_line_to(cr, 13, 8.5);
  cairo_stroke(cr);
  cairo_rectangle(cr, 12.5, 7.3, 2.4, 2.4);
  cairo_fill(cr);
}

void drawModuleIcon(Image &image) {
  // A rounded dark tile, one fader slot with its cap, and the accent "Q" mark.
  cairo_t *cr = image.cr;
  const double s = widthOf(image);
  roundedRect(cr, Box{0.5, 0.5, s - 0.5, s - 0.5}, s * 0.18);
  cairo_pattern_t *face = verticalShade(s, Rgb{0.22, 0.23, 0.26}, Rgb{0.07, 0.075, 0.085});
  fillWithRim(cr, face, kAccent, s >= 32 ? 1.5 : 1);
  // The fader slot and cap on the left half.
  const double slotX = s * 0.32;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, s * 0.08);
  cairo_move_to(cr, slotX, s * 0.2);
  cairo_line_to(cr, slotX, s * 0.8);
  setColour(cr, kSlot);
  cairo_stroke(cr);
  roundedRect(cr, Box{slotX - s * 0.16, s * 0.52, slotX + s * 0.16, s * 0.66}, s * 0.03);
  cairo_set_source_rgb(cr, 0.88, 0.89, 0.91);
  cairo_fill(cr);
  // The mark: a "Q" on the right half.
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, s * 0.62);
  setColour(cr, kAccent);
  buttonText(cr, s * 0.68, s * 0.47, "Q", s * 0.62);
}

}  // namespace artwork
