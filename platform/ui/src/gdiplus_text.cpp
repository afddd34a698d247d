// GDI+ fonts and text on Cairo. A family name is resolved by fontconfig ("Arial" gives
// Liberation Sans, metric-compatible). Text is laid out as GDI+ lays out a string drawn at a
// point: a sixth of the em size of padding before the first glyph and after the last, the
// font's ascent below the top of the box to the baseline, the font's line spacing as its height.
#include <cairo.h>
#include <gdiplus.h>

#include <string>

#include "uisim/gdiplus_journal.h"

namespace Gdiplus {

namespace {

std::string utf8(const WCHAR *text, INT length) {
  std::string out;
  if (text == nullptr) return out;
  for (INT i = 0; length < 0 ? text[i] != 0 : i < length; ++i) {
    const auto c = static_cast<uint32_t>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

double pixelsFor(REAL emSize, Unit unit) {
  switch (unit) {
    case UnitPoint:
      return emSize * 96.0 / 72.0;
    case UnitInch:
      return emSize * 96.0;
    case UnitDocument:
      return emSize * 96.0 / 300.0;
    case UnitMillimeter:
      return emSize * 96.0 / 25.4;
    default:
      return emSize;
  }
}

}  // namespace

Font::Font(const WCHAR *familyName, REAL size, INT style, Unit unit, const FontCollection *) : emSize(size) {
  emPixels = static_cast<REAL>(pixelsFor(size, unit));
  if (!uisim::gdiplusRunning()) {
    lastResult = GdiplusNotInitialized;
    return;
  }
  if (familyName == nullptr || size <= 0 || unit == UnitDisplay) {
    lastResult = InvalidParameter;
    return;
  }
  face = cairo_toy_font_face_create(utf8(familyName, -1).c_str(),
                                    (style & FontStyleItalic) != 0 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                    (style & FontStyleBold) != 0 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
}

Font::~Font() {
  if (face != nullptr) cairo_font_face_destroy(face);
}

Status Graphics::MeasureString(const WCHAR *string, INT length, const Font *font, const PointF &origin,
                               RectF *boundingBox) const {
  if (cr == nullptr || string == nullptr || font == nullptr || font->face == nullptr || boundingBox == nullptr) {
    return record(InvalidParameter);
  }
  cairo_save(cr);
  cairo_set_font_face(cr, font->face);
  cairo_set_font_size(cr, font->emPixels);
  cairo_text_extents_t text;
  cairo_text_extents(cr, utf8(string, length).c_str(), &text);
  cairo_font_extents_t metrics;
  cairo_font_extents(cr, &metrics);
  cairo_restore(cr);
  const REAL padding = font->emPixels / 6;
  *boundingBox = RectF(origin.X, origin.Y, static_cast<REAL>(text.x_advance) + 2 * padding, static_cast<REAL>(metrics.height));
  return Ok;
}

Status Graphics::DrawString(const WCHAR *string, INT length, const Font *font, const PointF &origin, const Brush *brush) {
  if (cr == nullptr || string == nullptr || font == nullptr || font->face == nullptr || brush == nullptr) {
    return record(InvalidParameter);
  }
  cairo_save(cr);
  cairo_set_font_face(cr, font->face);
  cairo_set_font_size(cr, font->emPixels);
  cairo_font_extents_t metrics;
  cairo_font_extents(cr, &metrics);
  const ARGB argb = brush->argb;
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
  cairo_move_to(cr, origin.X + font->emPixels / 6, origin.Y + metrics.ascent);
  cairo_show_text(cr, utf8(string, length).c_str());
  cairo_restore(cr);
  return Ok;
}

}  // namespace Gdiplus
