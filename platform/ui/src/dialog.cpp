// CDialog: a modal dialog on its own window and message loop. The dialog template is not read:
// a dialog starts with the size of a 316 x 138 dialog-unit template in the 8-point system font
// (474 x 224 pixels) and no caption; its OnInitDialog sets both as it needs.
#include <cstdio>
#include <cstdlib>

#include "window.h"

namespace {
constexpr int kDefaultClientWidth = 474;
constexpr int kDefaultClientHeight = 224;
constexpr int kDefaultLeft = 120;
constexpr int kDefaultTop = 120;
}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd *pParentWnd) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
  if (m_hWnd != nullptr) return -1;
  const RECT client = {kDefaultLeft, kDefaultTop, kDefaultLeft + kDefaultClientWidth, kDefaultTop + kDefaultClientHeight};
  if (!createWindow(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, client, nullptr, 0)) return -1;
  uisim::Window &top = *window();
  top.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kDefaultClientWidth, kDefaultClientHeight);
  if (!uisim::headless() && !uisim::openXWindow(top)) {
    std::fprintf(stderr, "class library: cannot open the X display for a dialog (set DISPLAY, or ZEROVANTA_UI_HEADLESS=1)\n");
    DestroyWindow();
    return -1;
  }
  top.visible = true;
  if (!OnInitDialog()) {
    // Focus handling only; the dialog runs either way.
  }
  Invalidate(TRUE);
  // For programs run by tests in a process of their own: a user who closes the dialog after a while.
  if (const char *closeAfter = std::getenv("ZEROVANTA_UI_CLOSE_AFTER_MS")) {
    const long ms = std::strtol(closeAfter, nullptr, 10);
    if (ms > 0) top.queue->closeAtMs = uisim::nowMs() + static_cast<uint64_t>(ms);
  }
  uisim::announceTopWindow(&top);
  uisim::runModalLoop(top);
  const INT_PTR result = top.endResult;
  DestroyWindow();
  return result;
}

void CDialog::EndDialog(int nResult) {
  uisim::withLiveWindow(m_hWnd, [&](uisim::Window &w) {
    uisim::Window &top = *w.top();
    top.endResult = nResult;
    {
      std::lock_guard guard(top.queue->lock);
      top.queue->ended = true;
    }
    uisim::wakeLoop(*top.queue);
  });
}

BOOL CDialog::OnInitDialog() { return TRUE; }

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The close box of a dialog is its cancel button.
  if (message == WM_CLOSE) return WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
  return CWnd::DefWindowProc(message, wParam, lParam);
}
