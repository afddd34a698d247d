// The settings dialog in a real X11 window (run under xvfb-run) against a simulated mixer: the
// page button and the buffer fader are worked with X events sent to the window, and the buffer
// preference the fader leaves behind is checked.
#include <gtest/gtest.h>

#include "asio/settings_key.h"
#include "live_dialog.h"
// clang-format off
#include <X11/Xlib.h>
#include "../ui/x_events.h"
// clang-format on

namespace {

class X11SettingsDialog : public dialogtest::LiveDialog {
 protected:
  X11SettingsDialog() { uisim::setHeadless(false); }
};

TEST_F(X11SettingsDialog, PageButtonAndFaderWorkThroughXEvents) {
  if (!uitest::haveXDisplay()) GTEST_SKIP() << "no X display: this test runs under xvfb-run";
  uWriteBufferSizeMillisecs(8);
  open();
  const unsigned long xWindow = uisim::nativeWindowId(window);
  ASSERT_NE(xWindow, 0u);
  uitest::XEventSender x;
  ASSERT_TRUE(x.ok());
  {
    // The title, and a client area of the page backgrounds' size.
    Display *d = XOpenDisplay(nullptr);
    char *title = nullptr;
    XFetchName(d, xWindow, &title);
    EXPECT_STREQ(title, "Zerovanta Audio Driver Control Panel");
    if (title != nullptr) XFree(title);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, xWindow, &attributes);
    EXPECT_EQ(attributes.width, 669);
    EXPECT_EQ(attributes.height, 327);
    XCloseDisplay(d);
  }
  for (int expected : {1, 2, 3, 0}) {
    x.button(xWindow, true, dialogtest::kPageButtonX, dialogtest::kPageButtonY);
    x.button(xWindow, false, dialogtest::kPageButtonX, dialogtest::kPageButtonY);
    EXPECT_TRUE(zvtest::eventually([&] { return gDialogState.page.load() == expected; }, 3000)) << expected;
  }
  // The fader's cap sits at 8 ms; dragged to the top of its scale, 50 ms.
  x.button(xWindow, true, 581, 240);
  for (int y = 240; y >= 90; y -= 15) x.motion(xWindow, 581, y, true);
  x.button(xWindow, false, 581, 90);
  x.motion(xWindow, 581, 90, false);
  EXPECT_TRUE(zvtest::eventually([] { return gDialogSliders[kBufferFaderSlider].value.load() == 50; }, 3000));
  EXPECT_TRUE(zvtest::eventually([] { return uReadBufferSizeMillisecs() == 50; }, 3000)) << "applied by the fader's timer";
  x.closeBox(xWindow);
  runner.join();
  EXPECT_EQ(uReadBufferSizeMillisecs(), 50u);
}

}  // namespace
