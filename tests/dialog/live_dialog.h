// The settings dialog running headless in this process against a simulated mixer, as
// controlPanel runs it: the dialog object is made, run modally and destroyed on a thread of its
// own, and the test drives it through the window's input path.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dialog/setup_dialog.h"
#include "dialog_state_reset.h"
#include "mixer_fixture.h"
#include "uisim/ui_driver.h"

namespace dialogtest {

inline constexpr int kPageButtonX = 80;
inline constexpr int kPageButtonY = 25;

class LiveDialog : public testing::Test {
 protected:
  LiveDialog() { uisim::setHeadless(true); }
  ~LiveDialog() override { close(); }

  // Opens the dialog and waits until it has met the mixer and received its controls.
  void open(bool waitForControls = true) {
    resetDialogState();
    runner = std::thread([] {
      auto *dialog = new AAsioSetupDialog(nullptr);
      dialog->DoModal();
      delete dialog;
    });
    window = uisim::waitForTopWindow(10000);
    ASSERT_NE(window, nullptr);
    if (waitForControls) {
      ASSERT_TRUE(zvtest::eventually([] { return gDialogState.connected.load() && gDialogState.requestTime.load() == 0 &&
                                                 uDialogControlValue(41) == 96; },
                                     10000));
      idle();
    }
  }
  void close() {
    if (!runner.joinable()) return;
    uisim::postClose(window);
    runner.join();
  }
  void idle() { ASSERT_TRUE(uisim::waitUntilIdle(window, 10000)); }
  void click(int x, int y) {
    uisim::postMouse(window, WM_LBUTTONDOWN, x, y, true);
    uisim::postMouse(window, WM_LBUTTONUP, x, y, false);
    idle();
  }
  void press(int x, int y) { uisim::postMouse(window, WM_LBUTTONDOWN, x, y, true); }
  void moveTo(int x, int y, bool down = true) { uisim::postMouse(window, WM_MOUSEMOVE, x, y, down); }
  void release(int x, int y) {
    uisim::postMouse(window, WM_LBUTTONUP, x, y, false);
    moveTo(x, y, false);
    idle();
  }
  // The last value the mixer was sent for a control change, or -1.
  int sentValue(int controlChange) {
    int value = -1;
    for (const zvtest::HidiBytes &packet : fixture.hidiReceived()) {
      for (size_t i = 0; i + 2 < packet.size(); ++i) {
        if (packet[i] == 0xB0 && packet[i + 1] == controlChange) value = packet[i + 2];
      }
    }
    return value;
  }

  zvtest::MixerFixture fixture;
  std::thread runner;
  HWND window = nullptr;
};

}  // namespace dialogtest
