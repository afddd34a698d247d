// A class library dialog in a real X11 window (run under xvfb-run): input sent to the window as X
// events reaches the message map, the window shows what was painted, and its close box cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// The class library and GDI+ first: Xlib defines Status as a macro.
#include "probe_dialog.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "x_events.h"
// clang-format on

namespace uitest {
BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
ON_CONTROL_RANGE(CBN_CLOSEUP, kProbeComboId, kProbeComboId, OnListClosed)
ON_CONTROL_RANGE(CBN_SELCHANGE, kProbeComboId, kProbeComboId, OnListChanged)
END_MESSAGE_MAP()
}  // namespace uitest

namespace {

bool eventually(const std::function<bool()> &done, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The colour of one pixel of the window as the X server holds it.
unsigned long serverPixel(unsigned long window, int x, int y) {
  Display *display = XOpenDisplay(nullptr);
  XImage *image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  const unsigned long pixel = image != nullptr ? XGetPixel(image, 0, 0) : 0;
  if (image != nullptr) XDestroyImage(image);
  XCloseDisplay(display);
  return pixel & 0xFFFFFF;
}

TEST(X11Dialog, XEventsReachTheMessageMapAndTheCloseBoxCancels) {
  const char *display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display: this test runs under xvfb-run";
  uisim::setHeadless(false);
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  uitest::ProbeDialog dialog;
  INT_PTR result = 0;
  std::thread runner([&] { result = dialog.DoModal(); });
  HWND window = uisim::waitForTopWindow(5000);
  ASSERT_NE(window, nullptr);
  const unsigned long xWindow = uisim::nativeWindowId(window);
  ASSERT_NE(xWindow, 0u);

  uitest::XEventSender sender;
  ASSERT_TRUE(sender.ok());
  sender.button(xWindow, true, 30, 40);
  sender.motion(xWindow, 35, 45, true);
  sender.button(xWindow, false, 35, 45);
  sender.motion(xWindow, 36, 46, false);
  EXPECT_TRUE(eventually([&] { return dialog.saw("move 36 46 0"); }));
  EXPECT_TRUE(dialog.saw("down 30 40 1"));
  EXPECT_TRUE(dialog.saw("move 35 45 1"));
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  EXPECT_TRUE(eventually([&] { return serverPixel(xWindow, 150, 100) == 0x2060A0; }));

  sender.closeBox(xWindow);
  runner.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(dialog.saw("cancel"));
  Gdiplus::GdiplusShutdown(token);
}

}  // namespace
