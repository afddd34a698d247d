// Device contexts, fonts and stock brushes of the class library and GDI. A device context draws
// with Cairo into its window's image; fonts are faces looked up through fontconfig by name, sized
// in pixels at 96 dots per inch.
#include <cairo.h>

#include <mutex>
#include <set>
#include <utility>

#include "window.h"

namespace uisim {
namespace {

struct StockBrush {
  COLORREF color;
};
StockBrush gBlackBrush{RGB(0, 0, 0)};
StockBrush gWhiteBrush{RGB(255, 255, 255)};
StockBrush gNullBrush{0};

struct GdiTables {
  std::mutex lock;
  std::set<FontObject *> fonts;
  std::set<DeviceContext *> dcs;
};

GdiTables &tables() {
  static GdiTables t;
  return t;
}

}  // namespace

DeviceContext *dcOf(HDC hdc) {
  auto *dc = reinterpret_cast<DeviceContext *>(hdc);
  GdiTables &t = tables();
  std::lock_guard guard(t.lock);
  return t.dcs.count(dc) != 0 ? dc : nullptr;
}

HDC makeDeviceContext(CDC *owner, Window *window, cairo_t *cr) {
  auto *dc = new DeviceContext;
  dc->owner = owner;
  dc->window = window;
  dc->cr = cr;
  dc->font = window != nullptr && window->font != nullptr ? window->font : systemFont();
  GdiTables &t = tables();
  std::lock_guard guard(t.lock);
  t.dcs.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

void freeDeviceContext(HDC hdc) {
  auto *dc = reinterpret_cast<DeviceContext *>(hdc);
  {
    GdiTables &t = tables();
    std::lock_guard guard(t.lock);
    if (t.dcs.erase(dc) == 0) return;
  }
  if (dc->cr != nullptr) cairo_destroy(dc->cr);
  delete dc;
}

FontObject *fontOf(HFONT font) {
  auto *object = reinterpret_cast<FontObject *>(font);
  GdiTables &t = tables();
  std::lock_guard guard(t.lock);
  return t.fonts.count(object) != 0 ? object : nullptr;
}

HFONT makeFont(const std::string &face, double pixelSize) {
  auto *font = new FontObject{face, pixelSize};
  GdiTables &t = tables();
  std::lock_guard guard(t.lock);
  t.fonts.insert(font);
  return reinterpret_cast<HFONT>(font);
}

HFONT systemFont() {
  static HFONT font = makeFont("MS Shell Dlg", 8 * 96.0 / 72.0);
  return font;
}

void useFont(cairo_t *cr, HFONT font) {
  FontObject *object = fontOf(font);
  if (object == nullptr) object = fontOf(systemFont());
  cairo_select_font_face(cr, object->face.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, object->pixelSize);
}

}  // namespace uisim

extern "C" {

HGDIOBJ WINAPI GetStockObject(int i) {
  switch (i) {
    case BLACK_BRUSH:
      return &uisim::gBlackBrush;
    case WHITE_BRUSH:
      return &uisim::gWhiteBrush;
    case NULL_BRUSH:
      return &uisim::gNullBrush;
    default:
      return nullptr;
  }
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  if (ho == &uisim::gBlackBrush || ho == &uisim::gWhiteBrush || ho == &uisim::gNullBrush) return TRUE;
  auto *font = reinterpret_cast<uisim::FontObject *>(ho);
  uisim::GdiTables &t = uisim::tables();
  {
    std::lock_guard guard(t.lock);
    if (font == nullptr || t.fonts.erase(font) == 0) return FALSE;
  }
  delete font;
  return TRUE;
}

}  // extern "C"

namespace uisim {
// The colour of a brush the stand-in made, or false for an unknown brush.
bool brushColor(HBRUSH brush, COLORREF &color) {
  const void *b = brush;
  if (b == &gBlackBrush || b == &gWhiteBrush) {
    color = static_cast<const StockBrush *>(b)->color;
    return true;
  }
  return false;
}
}  // namespace uisim

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::DeleteObject() {
  if (m_hObject == nullptr) return FALSE;
  const BOOL deleted = ::DeleteObject(m_hObject);
  m_hObject = nullptr;
  return deleted;
}

BOOL CFont::CreatePointFont(int nPointSize, LPCSTR lpszFaceName, CDC *) {
  if (m_hObject != nullptr || lpszFaceName == nullptr) return FALSE;
  m_hObject = uisim::makeFont(lpszFaceName, nPointSize / 10.0 * 96.0 / 72.0);
  return TRUE;
}

CFont *CDC::SelectObject(CFont *pFont) {
  CFont *previous = selectedFont;
  selectedFont = pFont;
  if (uisim::DeviceContext *dc = uisim::dcOf(m_hDC)) {
    dc->font = pFont != nullptr ? static_cast<HFONT>(pFont->GetSafeHandle()) : uisim::systemFont();
  }
  return previous;
}

namespace {

// Sets one attribute of a device context and returns the value it had; 0 for no context.
template <typename Value>
Value exchangeAttribute(HDC hdc, Value uisim::DeviceContext::*attribute, Value value) {
  uisim::DeviceContext *dc = uisim::dcOf(hdc);
  if (dc == nullptr) return 0;
  return std::exchange(dc->*attribute, value);
}

}  // namespace

COLORREF CDC::SetTextColor(COLORREF crColor) { return exchangeAttribute(m_hDC, &uisim::DeviceContext::textColor, crColor); }

COLORREF CDC::SetBkColor(COLORREF crColor) { return exchangeAttribute(m_hDC, &uisim::DeviceContext::bkColor, crColor); }

int CDC::SetBkMode(int nBkMode) { return exchangeAttribute(m_hDC, &uisim::DeviceContext::bkMode, nBkMode); }

CSize CDC::GetTextExtent(LPCSTR lpszString, int nCount) const {
  uisim::DeviceContext *dc = uisim::dcOf(m_hDC);
  cairo_surface_t *scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(scratch);
  uisim::useFont(cr, dc != nullptr ? dc->font : uisim::systemFont());
  const std::string text(lpszString != nullptr ? lpszString : "", lpszString != nullptr && nCount >= 0 ? nCount : 0);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  return CSize(static_cast<int>(extents.x_advance + 0.5), static_cast<int>(font.ascent + font.descent + 0.5));
}

CPaintDC::CPaintDC(CWnd *pWnd) : wnd(pWnd) {
  uisim::Window *w = uisim::fromHandle(pWnd->GetSafeHwnd());
  if (w == nullptr) return;
  uisim::Window *top = w->top();
  if (top->surface == nullptr) return;
  RECT area{0, 0, top->width(), top->height()};
  bool erase = false;
  {
    std::lock_guard guard(top->queue->lock);
    if (top->queue->invalid) area = top->queue->invalidRect;
    erase = top->queue->erase;
    top->queue->invalid = false;
    top->queue->erase = false;
  }
  cairo_t *cr = cairo_create(top->surface);
  cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
  cairo_clip(cr);
  m_hDC = uisim::makeDeviceContext(this, w, cr);
  if (erase) pWnd->SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(m_hDC), 0);
}

CPaintDC::~CPaintDC() {
  if (m_hDC != nullptr) uisim::freeDeviceContext(m_hDC);
  m_hDC = nullptr;
  (void)wnd;
}

CDC *CWnd::dcFromHandle(HDC hdc) {
  uisim::DeviceContext *dc = uisim::dcOf(hdc);
  return dc != nullptr ? dc->owner : nullptr;
}

CDC *CWnd::GetDC() {
  uisim::Window *w = window();
  if (w == nullptr || w->top()->surface == nullptr) return nullptr;
  auto *dc = new CDC;
  cairo_t *cr = cairo_create(w->top()->surface);
  if (w->parent != nullptr) cairo_translate(cr, w->rect.left, w->rect.top);
  dc->m_hDC = uisim::makeDeviceContext(dc, w, cr);
  return dc;
}

int CWnd::ReleaseDC(CDC *pDC) {
  if (pDC == nullptr) return 0;
  uisim::freeDeviceContext(pDC->m_hDC);
  pDC->m_hDC = nullptr;
  delete pDC;
  return 1;
}
