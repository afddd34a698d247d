// A dialog for the class library's tests: it paints itself one colour, has a drop-down list, and
// writes down every message it handles. DoModal runs on a thread of its own (ProbeDialogRun); the
// test drives the window through the stand-in's input path.
#pragma once

#include <afxwin.h>
#include <objbase.h>
#include <gdiplus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uisim/ui_driver.h"

namespace uitest {

inline constexpr UINT kProbeComboId = 401;
inline constexpr int kProbeClientWidth = 300;
inline constexpr int kProbeClientHeight = 200;
inline constexpr Gdiplus::ARGB kProbeColour = 0xFF2060A0;

class ProbeDialog : public CDialog {
 public:
  ProbeDialog() : CDialog(7) {}

  std::vector<std::string> events() {
    std::lock_guard guard(lock);
    return log;
  }
  bool saw(const std::string &event) {
    for (const std::string &e : events())
      if (e == event) return true;
    return false;
  }
  std::atomic<int> paints{0};
  std::atomic<int> timerTicks{0};
  CComboBox combo;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetWindowText("Probe");
    CRect window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    SetWindowPos(nullptr, 0, 0, kProbeClientWidth + window.Width() - client.Width(),
                 kProbeClientHeight + window.Height() - client.Height(), SWP_NOMOVE | SWP_NOZORDER);
    combo.Create(WS_CHILD | CBS_DROPDOWNLIST, CRect(20, 20, 120, 40), this, kProbeComboId);
    for (const char *item : {"zero", "one", "two", "three"}) combo.AddString(item);
    combo.SetItemHeight(0, 20);
    combo.SetCurSel(0);
    SetTimer(5, 20, nullptr);
    return TRUE;
  }
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    Gdiplus::Graphics graphics(dc.GetSafeHdc());
    Gdiplus::SolidBrush brush{Gdiplus::Color(kProbeColour)};
    graphics.FillRectangle(&brush, 0, 0, kProbeClientWidth, kProbeClientHeight);
    ++paints;
  }
  afx_msg BOOL OnEraseBkgnd(CDC *) { return TRUE; }
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point) {
    record("down " + std::to_string(point.x) + " " + std::to_string(point.y) + " " + std::to_string(nFlags));
    if (point.x >= 250) combo.ShowDropDown(TRUE);
  }
  afx_msg void OnMouseMove(UINT nFlags, CPoint point) {
    record("move " + std::to_string(point.x) + " " + std::to_string(point.y) + " " + std::to_string(nFlags));
  }
  afx_msg void OnTimer(UINT_PTR nIDEvent) {
    if (++timerTicks == 3) KillTimer(nIDEvent);
    record("timer " + std::to_string(nIDEvent));
  }
  afx_msg void OnListClosed(UINT nID) { record("closeup " + std::to_string(nID) + " " + std::to_string(combo.GetCurSel())); }
  afx_msg void OnListChanged(UINT nID) { record("selchange " + std::to_string(nID)); }
  void OnCancel() override {
    record("cancel");
    CDialog::OnCancel();
  }
  DECLARE_MESSAGE_MAP()

 private:
  void record(const std::string &event) {
    std::lock_guard guard(lock);
    log.push_back(event);
  }
  std::mutex lock;
  std::vector<std::string> log;
};

// The probe dialog run modally on a thread of its own inside a GDI+ session, headless or in a
// window on the X display. An object that goes while the dialog is still open closes it first.
class ProbeDialogRun {
 public:
  explicit ProbeDialogRun(bool headless) {
    uisim::setHeadless(headless);
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    runner = std::thread([this] { result = dialog.DoModal(); });
    window = uisim::waitForTopWindow(5000);
  }
  ~ProbeDialogRun() {
    if (runner.joinable()) {
      if (window != nullptr) uisim::postClose(window);
      runner.join();
    }
    Gdiplus::GdiplusShutdown(token);
  }
  ProbeDialogRun(const ProbeDialogRun &) = delete;
  ProbeDialogRun &operator=(const ProbeDialogRun &) = delete;

  ULONG_PTR token = 0;
  ProbeDialog dialog;
  std::thread runner;
  INT_PTR result = 0;
  HWND window = nullptr;  // nullptr when no window came up
};

}  // namespace uitest
