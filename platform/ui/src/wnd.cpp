// CWnd: window records, geometry, invalidation, timers and the message map walk.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "window.h"

using uisim::Window;

const AFX_MSGMAP *CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

CWnd::~CWnd() {
  if (m_hWnd != nullptr) DestroyWindow();
}

Window *CWnd::window() const { return uisim::fromHandle(m_hWnd); }

bool CWnd::createWindow(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
  Window *parentWindow = parent != nullptr && parent->m_hWnd != nullptr ? parent->window() : nullptr;
  if (parent != nullptr && parentWindow == nullptr && (style & WS_CHILD) != 0) return false;
  Window *w = uisim::createWindowRecord(this, parentWindow, style, rect, id);
  m_hWnd = uisim::handleOf(w);
  parentWnd = parent;
  return true;
}

BOOL CWnd::DestroyWindow() {
  Window *w = window();
  if (w == nullptr) return FALSE;
  if (w->parent == nullptr) {
    uisim::closeXWindow(*w);
    // Children go with their parent, as on Windows; their objects stay, without a window.
    std::vector<Window *> children = w->children;
    for (Window *child : children) {
      child->wnd->m_hWnd = nullptr;
      uisim::destroyWindowRecord(child);
    }
  }
  uisim::destroyWindowRecord(w);
  m_hWnd = nullptr;
  return TRUE;
}

void CWnd::SetWindowText(LPCSTR lpszString) {
  Window *w = window();
  if (w == nullptr) return;
  w->text = lpszString != nullptr ? lpszString : "";
  if (w->parent == nullptr) uisim::setXWindowTitle(*w);
}

int CWnd::GetWindowTextLength() const {
  Window *w = window();
  return w == nullptr ? 0 : static_cast<int>(w->text.size());
}

int CWnd::GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const {
  Window *w = window();
  if (w == nullptr || lpszStringBuf == nullptr || nMaxCount <= 0) return 0;
  const size_t n = std::min(w->text.size(), static_cast<size_t>(nMaxCount - 1));
  std::memcpy(lpszStringBuf, w->text.data(), n);
  lpszStringBuf[n] = '\0';
  return static_cast<int>(n);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  Window *w = window();
  if (w == nullptr) return nullptr;
  HICON previous = w->icons[bBigIcon ? 1 : 0];
  w->icons[bBigIcon ? 1 : 0] = hIcon;
  return previous;
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
  Window *w = window();
  return w == nullptr ? nullptr : w->icons[bBigIcon ? 1 : 0];
}

void CWnd::GetWindowRect(LPRECT lpRect) const {
  Window *w = window();
  if (w == nullptr || lpRect == nullptr) return;
  if (w->parent == nullptr) {
    *lpRect = {w->rect.left - uisim::kFrameSide, w->rect.top - uisim::kFrameTop, w->rect.right + uisim::kFrameSide,
               w->rect.bottom + uisim::kFrameSide};
    return;
  }
  const RECT &origin = w->top()->rect;
  *lpRect = {origin.left + w->rect.left, origin.top + w->rect.top, origin.left + w->rect.right,
             origin.top + w->rect.bottom};
}

void CWnd::GetClientRect(LPRECT lpRect) const {
  Window *w = window();
  if (w == nullptr || lpRect == nullptr) return;
  *lpRect = {0, 0, w->width(), w->height()};
}

namespace {

void resizeTop(Window &top, int clientWidth, int clientHeight) {
  clientWidth = std::max(clientWidth, 1);
  clientHeight = std::max(clientHeight, 1);
  top.rect.right = top.rect.left + clientWidth;
  top.rect.bottom = top.rect.top + clientHeight;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, clientWidth, clientHeight);
  if (top.surface != nullptr) {
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_surface(cr, top.surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(top.surface);
  }
  top.surface = surface;
  uisim::resizeXWindow(top);
}

}  // namespace

BOOL CWnd::SetWindowPos(const CWnd *, int x, int y, int cx, int cy, UINT nFlags) {
  Window *w = window();
  if (w == nullptr) return FALSE;
  if (w->parent == nullptr) {
    if ((nFlags & SWP_NOMOVE) == 0) {
      const int width = w->width(), height = w->height();
      w->rect = {x + uisim::kFrameSide, y + uisim::kFrameTop, x + uisim::kFrameSide + width, y + uisim::kFrameTop + height};
    }
    if ((nFlags & SWP_NOSIZE) == 0) {
      resizeTop(*w, cx - 2 * uisim::kFrameSide, cy - uisim::kFrameTop - uisim::kFrameSide);
    }
    Invalidate(TRUE);
    return TRUE;
  }
  const int width = (nFlags & SWP_NOSIZE) != 0 ? w->width() : cx;
  int height = (nFlags & SWP_NOSIZE) != 0 ? w->height() : cy;
  if (w->combo && (nFlags & SWP_NOSIZE) == 0) {
    // A drop-down list's height is the room of its list; the box keeps its own height.
    w->combo->dropHeight = cy;
    height = w->height();
  }
  const int left = (nFlags & SWP_NOMOVE) != 0 ? w->rect.left : x;
  const int top = (nFlags & SWP_NOMOVE) != 0 ? w->rect.top : y;
  w->rect = {left, top, left + width, top + height};
  return TRUE;
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL) {
  SetWindowPos(nullptr, x, y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::ShowWindow(int nCmdShow) {
  Window *w = window();
  if (w == nullptr) return FALSE;
  const bool was = w->visible;
  w->visible = nCmdShow != 0;
  return was;
}

BOOL CWnd::IsWindowVisible() const {
  Window *w = window();
  return w != nullptr && w->visible;
}

UINT CWnd::GetDlgCtrlID() const {
  Window *w = window();
  return w == nullptr ? 0 : w->id;
}

void CWnd::Invalidate(BOOL bErase) { InvalidateRect(nullptr, bErase); }

void CWnd::InvalidateRect(LPCRECT lpRect, BOOL bErase) {
  uisim::withLiveWindow(m_hWnd, [&](Window &w) { uisim::invalidate(w, lpRect, bErase != FALSE); });
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  bool posted = false;
  uisim::withLiveWindow(m_hWnd, [&](Window &w) { posted = uisim::postMessageTo(w, message, wParam, lParam); });
  return posted;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); }

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC) {
  UINT_PTR id = 0;
  uisim::withLiveWindow(m_hWnd, [&](Window &w) {
    uisim::MessageQueue &queue = *w.top()->queue;
    {
      std::lock_guard guard(queue.lock);
      queue.timers[nIDEvent] = uisim::Timer{nElapse, uisim::nowMs() + std::max<UINT>(nElapse, 1)};
    }
    uisim::wakeLoop(queue);
    id = nIDEvent;
  });
  return id;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
  bool killed = false;
  uisim::withLiveWindow(m_hWnd, [&](Window &w) {
    uisim::MessageQueue &queue = *w.top()->queue;
    std::lock_guard guard(queue.lock);
    killed = queue.timers.erase(nIDEvent) == 1;
  });
  return killed;
}

void CWnd::SetFont(CFont *pFont, BOOL) {
  Window *w = window();
  if (w != nullptr) w->font = pFont != nullptr ? static_cast<HFONT>(pFont->GetSafeHandle()) : nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const CurrentMessage saved = current;
  current = {message, wParam, lParam};
  LRESULT result = 0;
  bool handled = false;
  for (const AFX_MSGMAP *map = GetMessageMap(); map != nullptr && !handled;
       map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY *entry = map->lpEntries; entry->nMessage != 0; ++entry) {
      if (entry->nMessage != message) continue;
      if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        if (code != entry->nCode || id < entry->nID || id > entry->nLastID) continue;
      }
      result = entry->handler(this, wParam, lParam);
      handled = true;
      break;
    }
  }
  if (!handled) result = DefWindowProc(message, wParam, lParam);
  current = saved;
  return result;
}

LRESULT CWnd::Default() { return DefWindowProc(current.message, current.wParam, current.lParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_PAINT: {
      CPaintDC dc(this);  // validates
      return 0;
    }
    case WM_ERASEBKGND: {
      uisim::DeviceContext *dc = uisim::dcOf(reinterpret_cast<HDC>(wParam));
      if (dc == nullptr || dc->cr == nullptr) return 0;
      cairo_set_source_rgb(dc->cr, 240 / 255.0, 240 / 255.0, 240 / 255.0);  // the dialog face colour
      cairo_paint(dc->cr);
      return 1;
    }
    case WM_CTLCOLORLISTBOX:
      // A control that does not colour its list asks its parent.
      if (parentWnd != nullptr) return parentWnd->WindowProc(message, wParam, 0);
      return 0;
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    default:
      return 0;
  }
}

void CWnd::OnPaint() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC *) { return static_cast<BOOL>(Default()); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnClose() { Default(); }
HBRUSH CWnd::OnCtlColor(CDC *, CWnd *, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
