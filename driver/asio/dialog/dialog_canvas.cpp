/*
 * Wraps one GDI+ Graphics with three owned Arial fonts and the dialog's image set. Every text
 * placement measures the string first and derives the top-left corner from its box, and every
 * image call skips images that did not load.
 */
#include "dialog/dialog_canvas.h"

#include <cwchar>

// Sizes are in points (11, 9 and 8) and indexed by DialogFont; the destructor deletes all three.
DialogCanvas::DialogCanvas(Gdiplus::Graphics &g, SetupDialogImages &imageSet) : graphics(g), images(imageSet) {
  fonts[kFontLarge] = new Gdiplus::Font(L"Arial", 11, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
  fonts[kFontMedium] = new Gdiplus::Font(L"Arial", 9, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
  fonts[kFontSmall] = new Gdiplus::Font(L"Arial", 8, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
}

DialogCanvas::~DialogCanvas() {
  for (Gdiplus::Font *font : fonts) delete font;
}

Gdiplus::RectF DialogCanvas::measure(const wchar_t *text, DialogFont font) {
  Gdiplus::RectF box;
  // Length -1 measures up to the terminating null; the box's origin is (0, 0), so only its size is
  // used.
  graphics.MeasureString(text, -1, fonts[font], Gdiplus::PointF(0, 0), &box);
  return box;
}

float DialogCanvas::textWidth(const wchar_t *text, DialogFont font) { return measure(text, font).Width; }

void DialogCanvas::textAt(const wchar_t *text, float left, float top, DialogFont font, Gdiplus::ARGB color) {
  // Each text draws with a brush of its own colour.
  Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  graphics.DrawString(text, -1, fonts[font], Gdiplus::PointF(left, top), &brush);
}

void DialogCanvas::textCentred(const wchar_t *text, float x, float y, DialogFont font, Gdiplus::ARGB color) {
  const Gdiplus::RectF box = measure(text, font);
  // Example: a 40 by 14 box centred on (100, 50) is drawn from (80, 43).
  textAt(text, x - box.Width / 2, y - box.Height / 2, font, color);
}

void DialogCanvas::textLeft(const wchar_t *text, float x, float y, DialogFont font, Gdiplus::ARGB color) {
  const Gdiplus::RectF box = measure(text, font);
  textAt(text, x, y - box.Height / 2, font, color);
}

void DialogCanvas::textRight(const wchar_t *text, float x, float y, DialogFont font, Gdiplus::ARGB color) {
  const Gdiplus::RectF box = measure(text, font);
  textAt(text, x - box.Width, y - box.Height / 2, font, color);
}

void DialogCanvas::imageCentred(UINT id, float x, float y) {
  CGdiPlusBitmap &image = images[id];
  if (image.bitmap() == nullptr) return;
  // The halves are integer: an image 31 pixels wide starts 15 pixels left of x.
  graphics.DrawImage(image.bitmap(), x - static_cast<float>(image.width() / 2), y - static_cast<float>(image.height() / 2));
}

void DialogCanvas::imageAt(UINT id, float x, float y) {
  CGdiPlusBitmap &image = images[id];
  if (image.bitmap() == nullptr) return;
  graphics.DrawImage(image.bitmap(), x, y);
}

void DialogCanvas::line(Gdiplus::ARGB color, float width, bool roundCaps, float x1, float y1, float x2, float y2) {
  Gdiplus::Pen pen(Gdiplus::Color(color), width);
  // Round caps extend each end of the line by half the pen width.
  if (roundCaps) pen.SetLineCap(Gdiplus::LineCapRound, Gdiplus::LineCapRound, Gdiplus::DashCapRound);
  graphics.DrawLine(&pen, x1, y1, x2, y2);
}

void DialogCanvas::fill(Gdiplus::ARGB color, float x, float y, float width, float height) {
  Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  graphics.FillRectangle(&brush, x, y, width, height);
}
