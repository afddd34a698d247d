// CComboBox: a drop-down list box. Its closed box is not drawn by the stand-in (the dialog that
// uses one keeps it hidden and draws its own); its list, once opened, is drawn over the dialog's
// client area in the colours and font its WM_CTLCOLORLISTBOX answer chooses, and takes the mouse
// until it closes: a click on an item chooses it, a click elsewhere closes it unchanged. Either
// way the parent gets CBN_CLOSEUP, after CBN_SELCHANGE when the choice changed. The list opens
// below the box when it fits in the client area, else above it, else from the top.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "window.h"

namespace {

constexpr int kListBorder = 1;

uisim::ComboState *comboOf(const CWnd *wnd) {
  uisim::Window *w = uisim::fromHandle(wnd->GetSafeHwnd());
  return w != nullptr ? w->combo.get() : nullptr;
}

int fontHeight(HFONT font) {
  cairo_surface_t *scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(scratch);
  uisim::useFont(cr, font);
  cairo_font_extents_t extents;
  cairo_font_extents(cr, &extents);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  return static_cast<int>(extents.ascent + extents.descent + 0.5);
}

int itemHeightOf(uisim::Window &w) {
  uisim::ComboState &combo = *w.combo;
  return combo.itemHeight > 0 ? combo.itemHeight : fontHeight(w.font != nullptr ? w.font : uisim::systemFont()) + 2;
}

RECT listRect(uisim::Window &w) {
  uisim::Window &top = *w.top();
  uisim::ComboState &combo = *w.combo;
  const int rows = std::max(1, std::min(static_cast<int>(combo.items.size()), combo.minVisible));
  const int height = rows * itemHeightOf(w) + 2 * kListBorder;
  int listTop = w.rect.bottom;
  if (listTop + height > top.height()) listTop = w.rect.top - height >= 0 ? w.rect.top - height : 0;
  return {w.rect.left, listTop, w.rect.right, listTop + height};
}

void notifyParent(uisim::Window &w, int code) {
  CWnd *parent = w.wnd->GetParent();
  if (parent != nullptr) {
    parent->SendMessage(WM_COMMAND, MAKEWPARAM(w.id, code), reinterpret_cast<LPARAM>(uisim::handleOf(&w)));
  }
}

void closeList(uisim::Window &w, int chosen) {
  uisim::ComboState &combo = *w.combo;
  combo.dropped = false;
  const bool changed = chosen != combo.selection;
  if (chosen >= 0) combo.selection = chosen;
  uisim::invalidate(*w.top(), nullptr, false);
  if (changed && chosen >= 0) notifyParent(w, CBN_SELCHANGE);
  notifyParent(w, CBN_CLOSEUP);
}

uisim::Window *openList(uisim::Window &top) {
  for (uisim::Window *child : top.children) {
    if (child->combo && child->combo->dropped) return child;
  }
  return nullptr;
}

void setSource(cairo_t *cr, COLORREF color) {
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
}

int hotItem = -1;  // the item under the pointer in the open list (one list is open at a time)

}  // namespace

namespace uisim {

void drawOpenLists(Window &top, cairo_t *cr) {
  Window *w = openList(top);
  if (w == nullptr) return;
  const RECT r = listRect(*w);
  cairo_save(cr);
  CDC colours;
  colours.m_hDC = makeDeviceContext(&colours, w, nullptr);
  DeviceContext *dc = dcOf(colours.m_hDC);
  dc->textColor = RGB(0, 0, 0);
  dc->bkColor = RGB(255, 255, 255);
  const auto brush = reinterpret_cast<HBRUSH>(w->wnd->SendMessage(WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(colours.m_hDC), 0));
  COLORREF background = RGB(255, 255, 255);
  if (brush != nullptr && !brushColor(brush, background)) background = dc->bkColor;
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  setSource(cr, RGB(100, 100, 100));
  cairo_fill(cr);
  cairo_rectangle(cr, r.left + kListBorder, r.top + kListBorder, r.right - r.left - 2 * kListBorder,
                  r.bottom - r.top - 2 * kListBorder);
  setSource(cr, background);
  cairo_fill(cr);
  useFont(cr, dc->font);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const int itemHeight = itemHeightOf(*w);
  const int rows = (r.bottom - r.top - 2 * kListBorder) / itemHeight;
  const int highlighted = hotItem >= 0 ? hotItem : w->combo->selection;
  for (int i = 0; i < rows && i < static_cast<int>(w->combo->items.size()); ++i) {
    const double y = r.top + kListBorder + i * itemHeight;
    COLORREF text = dc->textColor;
    if (i == highlighted) {
      cairo_rectangle(cr, r.left + kListBorder, y, r.right - r.left - 2 * kListBorder, itemHeight);
      setSource(cr, RGB(0, 120, 215));
      cairo_fill(cr);
      text = RGB(255, 255, 255);
    }
    setSource(cr, text);
    cairo_move_to(cr, r.left + kListBorder + 2, y + (itemHeight - (font.ascent + font.descent)) / 2 + font.ascent);
    cairo_show_text(cr, w->combo->items[static_cast<size_t>(i)].c_str());
  }
  freeDeviceContext(colours.m_hDC);
  colours.m_hDC = nullptr;
  cairo_restore(cr);
}

bool routeMouseToList(Window &top, UINT message, int x, int y) {
  Window *w = openList(top);
  if (w == nullptr) return false;
  const RECT r = listRect(*w);
  const bool inside = x >= r.left && x < r.right && y >= r.top + kListBorder && y < r.bottom - kListBorder;
  const int item = inside ? (y - r.top - kListBorder) / itemHeightOf(*w) : -1;
  const bool validItem = item >= 0 && item < static_cast<int>(w->combo->items.size());
  switch (message) {
    case WM_MOUSEMOVE:
      if (validItem && item != hotItem) {
        hotItem = item;
        invalidate(top, nullptr, false);
      }
      break;
    case WM_LBUTTONDOWN:
      if (!inside) {
        hotItem = -1;
        closeList(*w, -1);
      }
      break;
    case WM_LBUTTONUP:
      if (validItem) {
        hotItem = -1;
        closeList(*w, item);
      }
      break;
    default:
      break;
  }
  return true;
}

}  // namespace uisim

BOOL CComboBox::Create(DWORD dwStyle, const RECT &rect, CWnd *pParentWnd, UINT nID) {
  if (m_hWnd != nullptr || pParentWnd == nullptr) return FALSE;
  if (!createWindow(dwStyle, rect, pParentWnd, nID)) return FALSE;
  uisim::Window &w = *window();
  w.combo = std::make_unique<uisim::ComboState>();
  w.combo->dropHeight = rect.bottom - rect.top;
  // The box's own height follows its font, whatever the rectangle asked for.
  w.rect.bottom = w.rect.top + fontHeight(uisim::systemFont()) + 8;
  return TRUE;
}

int CComboBox::AddString(LPCSTR lpszString) {
  uisim::ComboState *combo = comboOf(this);
  if (combo == nullptr || lpszString == nullptr) return CB_ERR;
  combo->items.emplace_back(lpszString);
  return static_cast<int>(combo->items.size()) - 1;
}

int CComboBox::GetCount() const {
  uisim::ComboState *combo = comboOf(this);
  return combo == nullptr ? CB_ERR : static_cast<int>(combo->items.size());
}

int CComboBox::GetCurSel() const {
  uisim::ComboState *combo = comboOf(this);
  return combo == nullptr ? CB_ERR : combo->selection;
}

int CComboBox::SetCurSel(int nSelect) {
  uisim::ComboState *combo = comboOf(this);
  if (combo == nullptr) return CB_ERR;
  if (nSelect < 0 || nSelect >= static_cast<int>(combo->items.size())) {
    combo->selection = CB_ERR;
    return CB_ERR;
  }
  combo->selection = nSelect;
  return nSelect;
}

int CComboBox::GetLBText(int nIndex, LPSTR lpszText) const {
  uisim::ComboState *combo = comboOf(this);
  if (combo == nullptr || lpszText == nullptr || nIndex < 0 || nIndex >= static_cast<int>(combo->items.size())) {
    return CB_ERR;
  }
  const std::string &item = combo->items[static_cast<size_t>(nIndex)];
  std::memcpy(lpszText, item.c_str(), item.size() + 1);
  return static_cast<int>(item.size());
}

void CComboBox::ShowDropDown(BOOL bShowIt) {
  uisim::Window *w = window();
  if (w == nullptr || !w->combo) return;
  if (bShowIt && !w->combo->dropped) {
    w->combo->dropped = true;
    hotItem = -1;
    notifyParent(*w, CBN_DROPDOWN);
    uisim::invalidate(*w->top(), nullptr, false);
  } else if (!bShowIt && w->combo->dropped) {
    closeList(*w, -1);
  }
}

BOOL CComboBox::GetDroppedState() const {
  uisim::ComboState *combo = comboOf(this);
  return combo != nullptr && combo->dropped;
}

int CComboBox::SetItemHeight(int nIndex, UINT cyItemHeight) {
  uisim::Window *w = window();
  if (w == nullptr || !w->combo || cyItemHeight == 0 || cyItemHeight > 255) return CB_ERR;
  if (nIndex == -1) {
    w->rect.bottom = w->rect.top + static_cast<LONG>(cyItemHeight) + 6;  // the box: item plus its edges
  } else {
    w->combo->itemHeight = static_cast<int>(cyItemHeight);
  }
  return 0;
}

int CComboBox::GetItemHeight(int nIndex) const {
  uisim::Window *w = window();
  if (w == nullptr || !w->combo) return CB_ERR;
  return nIndex == -1 ? w->height() - 6 : itemHeightOf(*w);
}

BOOL CComboBox::SetMinVisibleItems(int iMinVisible) {
  uisim::ComboState *combo = comboOf(this);
  if (combo == nullptr || iMinVisible < 1) return FALSE;
  combo->minVisible = iMinVisible;
  return TRUE;
}
