// The page backgrounds and the veils laid over them.
#include "artwork.h"

#include <cmath>

#include "page_layout.h"

namespace artwork {
namespace {

// The dark sunken well of the buffer-size fader with its scale marks every 5 ms.
void drawFaderSlot(cairo_t *cr) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 9);
  cairo_move_to(cr, kFaderX, kFaderTop);
  cairo_line_to(cr, kFaderX, kFaderBottom);
  setColour(cr, kSlot);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, kFaderX + 4.5, kFaderTop);
  cairo_line_to(cr, kFaderX + 4.5, kFaderBottom);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (int n = 0; n <= 50; ++n) {
    const double y = std::round(kFaderBottom - n * (kFaderBottom - kFaderTop) / 50) + 0.5;
    const bool major = n % 5 == 0;
    const double reach = major ? 12 : 6;
    cairo_move_to(cr, kFaderX - 10 - reach, y);
    cairo_line_to(cr, kFaderX - 10, y);
    cairo_move_to(cr, kFaderX + 10, y);
    cairo_line_to(cr, kFaderX + 10 + reach, y);
    cairo_set_source_rgba(cr, 1, 1, 1, major ? 0.55 : 0.22);
    cairo_stroke(cr);
  }
}

// A soft ring of light rising from the side panel of the not-connected page: the USB link looked
// for, not found.
void drawSearchEmblem(cairo_t *cr) {
  const double cx = (kSidePanel.left + kSidePanel.right) / 2, cy = 170;
  for (int ring = 0; ring < 4; ++ring) {
    cairo_arc(cr, cx, cy, 18 + ring * 14, 0, 2 * M_PI);
    cairo_set_line_width(cr, 2);
    setColour(cr, kAccent, 0.35 - ring * 0.07);
    cairo_stroke(cr);
  }
  cairo_arc(cr, cx, cy, 9, 0, 2 * M_PI);
  setColour(cr, kAccent, 0.6);
  cairo_fill(cr);
}

void drawVeil(Image &image, const Box *boxes, int count) {
  for (int i = 0; i < count; ++i) {
    roundedRect(image.cr, boxes[i], 6);
    setColour(image.cr, kVeilGrey, kVeilAlpha);
    cairo_fill(image.cr);
  }
}

}  // namespace

void drawPreferencesPage(Image &image) {
  cairo_t *cr = image.cr;
  drawFace(cr, kPageWidth, kPageHeight, true);
  drawPanel(cr, kRecordPanel, true, 80);
  drawPanel(cr, kAuxPanel, true, 80);
  drawPanel(cr, kPortPanel, true, 80);
  drawPanel(cr, kTonePanel, true, 168);
  drawPanel(cr, kFirmwarePanel, true, 260);
  drawPanel(cr, kBufferPanel, true, 80);
  drawFaderSlot(cr);
}

void drawDeckInputsPage(Image &image) {
  cairo_t *cr = image.cr;
  drawFace(cr, kPageWidth, kPageHeight, true);
  for (const Box &b : kInputPanels) drawPanel(cr, b, true, 82);
  for (const Box &b : kDeckPanels) drawPanel(cr, b, true, 226);
}

void drawColumnsPage(Image &image, int litColumn) {
  cairo_t *cr = image.cr;
  drawFace(cr, kPageWidth, kPageHeight, true);
  // No header rules here: the first radio buttons sit right under the column titles.
  for (int i = 0; i < 4; ++i) drawPanel(cr, kColumns[i], litColumn < 0 || litColumn == i);
}

void drawNotConnectedPage(Image &image) {
  cairo_t *cr = image.cr;
  drawFace(cr, kPageWidth, kPageHeight, false);
  drawPanel(cr, kMessagePanel);
  drawPanel(cr, kSearchPanel);
  drawPanel(cr, kSidePanel);
  drawSearchEmblem(cr);
}

void drawFirmwareVeil(Image &image) { drawVeil(image, &kFirmwarePanel, 1); }

void drawUpdateVeil(Image &image) {
  const Box panels[] = {kRecordPanel, kAuxPanel, kPortPanel, kTonePanel, kBufferPanel};
  drawVeil(image, panels, 5);
}

}  // namespace artwork
