// GDI+ images, brushes, pens and graphics on Cairo. Bitmaps are premultiplied ARGB image
// surfaces, as GDI+ keeps 32-bit ARGB in memory; PNG streams are decoded at once, so the stream
// may be released as soon as the bitmap exists.
#include <cairo.h>
#include <gdiplus.h>

#include <string>
#include <vector>

#include "uisim/gdiplus_journal.h"
#include "win32sim/paths.h"
#include "window.h"

namespace Gdiplus {

namespace {

void setSource(cairo_t *cr, ARGB argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

struct PngReader {
  const std::vector<unsigned char> *bytes;
  size_t position;
};

cairo_status_t readPng(void *closure, unsigned char *data, unsigned int length) {
  auto *reader = static_cast<PngReader *>(closure);
  if (reader->position + length > reader->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(reader->bytes->data() + reader->position, length, data);
  reader->position += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_line_cap_t capOf(LineCap cap) {
  switch (cap) {
    case LineCapRound:
      return CAIRO_LINE_CAP_ROUND;
    case LineCapSquare:
      return CAIRO_LINE_CAP_SQUARE;
    default:
      return CAIRO_LINE_CAP_BUTT;
  }
}

}  // namespace

Image::~Image() {
  if (nativeSurface != nullptr) cairo_surface_destroy(nativeSurface);
}

UINT Image::GetWidth() {
  return nativeSurface == nullptr ? 0 : static_cast<UINT>(cairo_image_surface_get_width(nativeSurface));
}

UINT Image::GetHeight() {
  return nativeSurface == nullptr ? 0 : static_cast<UINT>(cairo_image_surface_get_height(nativeSurface));
}

Status Image::GetLastStatus() const {
  const Status status = lastResult;
  lastResult = Ok;
  return status;
}

extern "C" const CLSID CLSID_GdiplusPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

Status Image::Save(const WCHAR *filename, const CLSID *clsidEncoder, const EncoderParameters *) {
  if (filename == nullptr || clsidEncoder == nullptr || nativeSurface == nullptr) return lastResult = InvalidParameter;
  if (!IsEqualCLSID(*clsidEncoder, CLSID_GdiplusPngEncoder)) return lastResult = UnknownImageFormat;
  std::string name;
  for (const WCHAR *c = filename; *c != 0; ++c) {
    if (*c > 0x7F) return lastResult = InvalidParameter;  // file names of this library are ASCII
    name += static_cast<char>(*c);
  }
  const std::string path = win32sim::hostPath(name.c_str());
  if (cairo_surface_write_to_png(nativeSurface, path.c_str()) != CAIRO_STATUS_SUCCESS) return lastResult = Win32Error;
  return Ok;
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  if (!uisim::gdiplusRunning()) {
    lastResult = GdiplusNotInitialized;
  } else if (width <= 0 || height <= 0 || format != PixelFormat32bppARGB) {
    lastResult = InvalidParameter;
  } else {
    nativeSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(nativeSurface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(nativeSurface);
      nativeSurface = nullptr;
      lastResult = OutOfMemory;
    }
  }
}

Bitmap *Bitmap::FromStream(IStream *stream, BOOL) {
  auto *bitmap = new Bitmap;
  if (!uisim::gdiplusRunning()) {
    bitmap->lastResult = GdiplusNotInitialized;
    return bitmap;
  }
  if (stream == nullptr) {
    bitmap->lastResult = InvalidParameter;
    return bitmap;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[4096];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) {
      bitmap->lastResult = Win32Error;
      return bitmap;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  PngReader reader{&bytes, 0};
  cairo_surface_t *surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
  const cairo_status_t decoded = cairo_surface_status(surface);
  if (decoded != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    bitmap->lastResult = decoded == CAIRO_STATUS_NO_MEMORY ? OutOfMemory : UnknownImageFormat;
    return bitmap;
  }
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    // Opaque PNGs decode to RGB24; GDI+ hands out 32-bit ARGB.
    cairo_surface_t *argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                                       cairo_image_surface_get_height(surface));
    cairo_t *cr = cairo_create(argb);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    surface = argb;
  }
  bitmap->nativeSurface = surface;
  return bitmap;
}

Status Bitmap::GetPixel(INT x, INT y, Color *color) {
  if (nativeSurface == nullptr || color == nullptr || x < 0 || y < 0 || x >= static_cast<INT>(GetWidth()) ||
      y >= static_cast<INT>(GetHeight())) {
    return lastResult = InvalidParameter;
  }
  cairo_surface_flush(nativeSurface);
  const unsigned char *row = cairo_image_surface_get_data(nativeSurface) + y * cairo_image_surface_get_stride(nativeSurface);
  const uint32_t pixel = reinterpret_cast<const uint32_t *>(row)[x];
  const uint32_t alpha = pixel >> 24;
  auto channel = [&](int shift) -> BYTE {
    const uint32_t premultiplied = (pixel >> shift) & 0xFF;
    return static_cast<BYTE>(alpha == 0 ? 0 : (premultiplied * 255 + alpha / 2) / alpha);
  };
  *color = Color(static_cast<BYTE>(alpha), channel(16), channel(8), channel(0));
  return Ok;
}

Brush::~Brush() = default;

SolidBrush::SolidBrush(const Color &color) { argb = color.GetValue(); }

Pen::Pen(const Color &color, REAL penWidth) : argb(color.GetValue()), width(penWidth) {}

Status Pen::SetStartCap(LineCap cap) {
  startCap = cap;
  return Ok;
}

Status Pen::SetEndCap(LineCap cap) {
  endCap = cap;
  return Ok;
}

Status Pen::SetLineCap(LineCap start, LineCap end, DashCap) {
  startCap = start;
  endCap = end;
  return Ok;
}

Graphics::Graphics(HDC hdc) {
  uisim::DeviceContext *dc = uisim::dcOf(hdc);
  if (!uisim::gdiplusRunning()) {
    lastResult = GdiplusNotInitialized;
  } else if (dc == nullptr || dc->cr == nullptr) {
    lastResult = InvalidParameter;
  } else {
    cr = cairo_create(cairo_get_target(dc->cr));
    cairo_matrix_t matrix;
    cairo_get_matrix(dc->cr, &matrix);
    cairo_set_matrix(cr, &matrix);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  }
}

Graphics::Graphics(Image *image) {
  if (!uisim::gdiplusRunning()) {
    lastResult = GdiplusNotInitialized;
  } else if (image == nullptr || image->nativeSurface == nullptr) {
    lastResult = InvalidParameter;
  } else {
    cr = cairo_create(image->nativeSurface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  }
}

Graphics::~Graphics() {
  if (cr != nullptr) {
    cairo_surface_flush(cairo_get_target(cr));
    cairo_destroy(cr);
  }
}

Graphics *Graphics::FromHDC(HDC hdc) { return new Graphics(hdc); }

Graphics *Graphics::FromImage(Image *image) { return new Graphics(image); }

Status Graphics::record(Status status) const {
  if (status != Ok) lastResult = status;
  return status;
}

Status Graphics::SetSmoothingMode(SmoothingMode smoothingMode) {
  if (cr == nullptr) return record(InvalidParameter);
  const bool smooth = smoothingMode == SmoothingModeAntiAlias || smoothingMode == SmoothingModeHighQuality;
  cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  return Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint newMode) {
  if (cr == nullptr) return record(InvalidParameter);
  cairo_font_options_t *options = cairo_font_options_create();
  const bool single = newMode == TextRenderingHintSingleBitPerPixel || newMode == TextRenderingHintSingleBitPerPixelGridFit;
  cairo_font_options_set_antialias(options, single ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
  const bool gridFit = newMode == TextRenderingHintAntiAliasGridFit || newMode == TextRenderingHintSingleBitPerPixelGridFit ||
                       newMode == TextRenderingHintClearTypeGridFit;
  cairo_font_options_set_hint_metrics(options, gridFit ? CAIRO_HINT_METRICS_ON : CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  return Ok;
}

Status Graphics::SetCompositingQuality(CompositingQuality compositingQuality) {
  if (cr == nullptr) return record(InvalidParameter);
  return compositingQuality == CompositingQualityInvalid ? record(InvalidParameter) : Ok;
}

Status Graphics::DrawImage(Image *image, INT x, INT y) { return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y)); }

Status Graphics::DrawImage(Image *image, REAL x, REAL y) {
  if (cr == nullptr || image == nullptr || image->nativeSurface == nullptr) return record(InvalidParameter);
  cairo_save(cr);
  cairo_set_source_surface(cr, image->nativeSurface, x, y);
  cairo_paint(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::DrawImage(Image *image, INT x, INT y, INT width, INT height) {
  if (cr == nullptr || image == nullptr || image->nativeSurface == nullptr || width <= 0 || height <= 0) {
    return record(InvalidParameter);
  }
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, static_cast<double>(width) / image->GetWidth(), static_cast<double>(height) / image->GetHeight());
  cairo_set_source_surface(cr, image->nativeSurface, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::DrawLine(const Pen *pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (cr == nullptr || pen == nullptr) return record(InvalidParameter);
  cairo_save(cr);
  setSource(cr, pen->argb);
  cairo_set_line_width(cr, pen->width);
  // Cairo has one cap for both ends; a line whose ends differ takes its start cap.
  cairo_set_line_cap(cr, capOf(pen->startCap));
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::DrawLine(const Pen *pen, INT x1, INT y1, INT x2, INT y2) {
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

Status Graphics::FillRectangle(const Brush *brush, REAL x, REAL y, REAL width, REAL height) {
  if (cr == nullptr || brush == nullptr) return record(InvalidParameter);
  cairo_save(cr);
  setSource(cr, brush->argb);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::FillRectangle(const Brush *brush, INT x, INT y, INT width, INT height) {
  return FillRectangle(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width), static_cast<REAL>(height));
}

}  // namespace Gdiplus
