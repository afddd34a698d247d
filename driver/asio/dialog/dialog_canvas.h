// The settings dialog's drawing primitives on one paint's off-screen graphics: text centred on a
// point, or left- or right-aligned and vertically centred on it, in the three "Arial" sizes, and
// images at their natural size, centred on a point or by their top-left corner. The fonts and
// brushes live as long as the canvas, that is, one paint.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <gdiplus.h>

#include "dialog/setup_dialog_images.h"

enum DialogFont { kFontLarge, kFontMedium, kFontSmall };

inline constexpr Gdiplus::ARGB kTextWhite = 0xFFFFFFFF;
inline constexpr Gdiplus::ARGB kTextBlack = 0xFF000000;

class DialogCanvas {
 public:
  DialogCanvas(Gdiplus::Graphics &graphics, SetupDialogImages &images);
  ~DialogCanvas();
  DialogCanvas(const DialogCanvas &) = delete;
  DialogCanvas &operator=(const DialogCanvas &) = delete;

  void textCentred(const wchar_t *text, float x, float y, DialogFont font, Gdiplus::ARGB color = kTextWhite);
  void textLeft(const wchar_t *text, float x, float y, DialogFont font, Gdiplus::ARGB color = kTextWhite);
  void textRight(const wchar_t *text, float x, float y, DialogFont font, Gdiplus::ARGB color = kTextWhite);
  float textWidth(const wchar_t *text, DialogFont font);

  void imageCentred(UINT id, float x, float y);
  void imageAt(UINT id, float x, float y);
  UINT imageWidth(UINT id) { return images[id].width(); }
  UINT imageHeight(UINT id) { return images[id].height(); }

  void line(Gdiplus::ARGB color, float width, bool roundCaps, float x1, float y1, float x2, float y2);
  void fill(Gdiplus::ARGB color, float x, float y, float width, float height);

 private:
  Gdiplus::RectF measure(const wchar_t *text, DialogFont font);
  // Draws the text with its measured box's top-left corner at (left, top).
  void textAt(const wchar_t *text, float left, float top, DialogFont font, Gdiplus::ARGB color);

  Gdiplus::Graphics &graphics;
  SetupDialogImages &images;
  Gdiplus::Font *fonts[3];
};
