// A class library dialog in a real X11 window (run under xvfb-run): input sent to the window as X
// events reaches the message map, the window shows what was painted, and its close box cancels.
#include <gtest/gtest.h>

// The class library and GDI+ first: Xlib defines Status as a macro.
#include "eventually.h"
#include "probe_dialog.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "x_events.h"
// clang-format on

namespace {

using zvtest::eventually;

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
  if (!uitest::haveXDisplay()) GTEST_SKIP() << "no X display: this test runs under xvfb-run";
  uitest::ProbeDialogRun run(false);
  ASSERT_NE(run.window, nullptr);
  uitest::ProbeDialog &dialog = run.dialog;
  const unsigned long xWindow = uisim::nativeWindowId(run.window);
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
  ASSERT_TRUE(uisim::waitUntilIdle(run.window, 5000));
  EXPECT_TRUE(eventually([&] { return serverPixel(xWindow, 150, 100) == 0x2060A0; }));

  sender.closeBox(xWindow);
  run.runner.join();
  EXPECT_EQ(run.result, IDCANCEL);
  EXPECT_TRUE(dialog.saw("cancel"));
}

}  // namespace
