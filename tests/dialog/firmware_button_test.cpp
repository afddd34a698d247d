// The firmware button: a mixer with older firmware offers the update, a click runs it on the
// dialog's device thread with its progress shown, the dialog will not close meanwhile, and it
// ends showing the version the mixer then reports. The update's waits are shortened as in the firmware tests.
#include <fstream>
#include <iterator>
#include <vector>

#include "control/firmware_image.h"
#include "control/firmware_update.h"
#include "live_dialog.h"

namespace {

std::vector<uint8_t> payloadOf(const char *name) {
  std::ifstream in(std::string(ZV_FIRMWARE_DIR) + "/" + name, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return image.size() > kFirmwareHeaderBytes ? std::vector<uint8_t>(image.begin() + kFirmwareHeaderBytes, image.end())
                                             : std::vector<uint8_t>{};
}

class FirmwareButton : public dialogtest::LiveDialog {
 protected:
  FirmwareButton() {
    FirmwareUpdateTimings timings;
    timings.bootSwitchWaitMs = 20;
    timings.restartWaitMs = 300;
    timings.stampRefreshMs = 10;
    uSetFirmwareUpdateTimings(timings);
  }
  ~FirmwareButton() override {
    close();
    uSetFirmwareUpdateTimings(FirmwareUpdateTimings{});
  }
};

TEST_F(FirmwareButton, RunsTheUpdateWithProgressAndShowsTheVersionAfterwards) {
  const std::vector<uint8_t> older = payloadOf("zerovanta-2.20.bin");
  ASSERT_FALSE(older.empty());
  ASSERT_TRUE(fixture.mixer().flash().installPayload(older));
  fixture.mixer().firmware().setVersion({2, 20, 0});
  open();
  ASSERT_TRUE(zvtest::eventually([] { return gDialogState.newFirmware.load(); }, 5000));
  EXPECT_EQ(gDialogState.deviceMinor.load(), 20);
  EXPECT_EQ(gDialogState.embeddedMinor.load(), 21);

  click(27 + 50, 286 + 11);
  // The device thread takes the request at its next pass; closing is refused while it runs.
  uisim::postClose(window);
  idle();
  EXPECT_TRUE(uisim::postMouse(window, WM_MOUSEMOVE, 1, 1, false)) << "the dialog is still open";
  EXPECT_TRUE(zvtest::eventually([] { return gDialogState.progress.load() > 0; }, 10000));
  ASSERT_TRUE(zvtest::eventually([] { return !gDialogState.updateRunning.load(); }, 30000));
  EXPECT_EQ(gDialogState.progress.load(), 100);
  // The dialog then shows the version the mixer reports after its restart, and offers no update
  // once that is the embedded one.
  const int reported = fixture.mixer().firmware().version().minor;
  EXPECT_TRUE(zvtest::eventually([&] { return gDialogState.deviceMinor.load() == reported; }, 10000));
  EXPECT_TRUE(zvtest::eventually([&] { return gDialogState.newFirmware.load() == (reported < 21); }, 10000));
  uisim::postClose(window);
  runner.join();  // closes once the update is over
}

TEST_F(FirmwareButton, IsInertWhileNoNewFirmwareIsOffered) {
  open();
  ASSERT_TRUE(zvtest::eventually([] { return gDialogState.embeddedMinor.load() == 21; }, 5000));
  ASSERT_FALSE(gDialogState.newFirmware.load());
  click(27 + 50, 286 + 11);
  EXPECT_FALSE(gDialogState.updateRunning.load());
}

}  // namespace
