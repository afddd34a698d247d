// The settings dialog's behaviour against a simulated mixer: pages, radio buttons, checkboxes,
// sliders and the buffer fader with the device traffic behind them, the mixer's own messages,
// unplugging, and input that hits nothing.
#include <windows.h>

#include "asio/settings_key.h"
#include "control/buffer_setting.h"
#include "dialog/setup_dialog_paint.h"
#include "live_dialog.h"

namespace {

using dialogtest::LiveDialog;

int waitForSent(LiveDialog &, const std::function<int()> &sent, int expected) {
  zvtest::eventually([&] { return sent() == expected; }, 3000);
  return sent();
}

TEST_F(LiveDialog, ThePageButtonCyclesThroughTheFourPages) {
  open();
  const int expected[] = {1, 2, 3, 0};
  for (int page : expected) {
    click(dialogtest::kPageButtonX, dialogtest::kPageButtonY);
    EXPECT_EQ(gDialogState.page.load(), page);
  }
}

TEST_F(LiveDialog, ARadioButtonSelectsAtOnceAndTellsTheMixer) {
  open();
  click(dialogtest::kPageButtonX, dialogtest::kPageButtonY);
  click(dialogtest::kPageButtonX, dialogtest::kPageButtonY);  // page 2: its hit rectangles are painted
  ASSERT_EQ(gDialogState.page.load(), 2);
  // "Duck Echo" (control change 40, value 64) at (362, 103).
  uisim::postMouse(window, WM_LBUTTONDOWN, 365, 103, true);
  ASSERT_TRUE(zvtest::eventually([] { return uDialogControlValue(40) == 64; }, 3000));
  EXPECT_EQ(waitForSent(*this, [&] { return sentValue(40); }, 64), 64);
  EXPECT_EQ(fixture.mixer().surface().value(40).value_or(255), 64);
}

TEST_F(LiveDialog, ToggleCheckboxesSendTheOtherStateAndBeatClockBoxesWriteTheSettings) {
  open();
  ASSERT_EQ(uDialogControlValue(48), 0);  // clean feed off at power-on
  click(60, 180);
  EXPECT_EQ(waitForSent(*this, [&] { return sentValue(48); }, 127), 127);
  for (int i = 0; i < 3; ++i) click(dialogtest::kPageButtonX, dialogtest::kPageButtonY);
  ASSERT_EQ(gDialogState.page.load(), 3);
  const bool receive = uReadBeatClockPassThroughReceive(), send = uReadBeatClockPassThroughSend();
  click(250, 78);
  click(250, 103);
  EXPECT_EQ(uReadBeatClockPassThroughReceive(), !receive);
  EXPECT_EQ(uReadBeatClockPassThroughSend(), !send);
  // User button lighting is on (127) at power-on: a click sends 0.
  ASSERT_TRUE(zvtest::eventually([] { return uDialogControlValue(46) == 127; }, 3000));
  click(250, 128);
  EXPECT_EQ(waitForSent(*this, [&] { return sentValue(46); }, 0), 0);
}

struct DragCase {
  int toX;
  int expected;  // -1: the value stays where the first move put it
};

TEST_F(LiveDialog, SlidersFollowDragsUpTo49PixelsPastTheirEnds) {
  open();
  // Slider 3 (control change 38) on page 0: track 197..309.
  const DialogSlider &slider = gDialogSliders[3];
  const DragCase cases[] = {
      {253, 63},                                   // the middle
      {309 + 49, 127}, {309 + 50, -1}, {197 - 49, 0}, {197 - 50, -1},
  };
  for (const DragCase &c : cases) {
    press(253, 143);
    moveTo(253, 143);
    idle();
    ASSERT_EQ(slider.value.load(), 63) << "a click takes the knob to the point";
    moveTo(c.toX, 143);
    release(c.toX, 143);
    EXPECT_EQ(slider.value.load(), c.expected < 0 ? 63 : c.expected) << "drag to x " << c.toX;
    if (c.expected >= 0) {
      EXPECT_EQ(waitForSent(*this, [&] { return sentValue(38); }, c.expected), c.expected);
    }
  }
}

TEST_F(LiveDialog, TheFaderAtTheBottomShows1MsAndAppliesItAfterTheTimer) {
  uWriteBufferSizeMillisecs(10);
  open();
  press(581, 200);
  moveTo(581, 273 + 40);
  release(581, 273 + 40);
  EXPECT_EQ(gDialogSliders[kBufferFaderSlider].value.load(), 0);
  ASSERT_TRUE(zvtest::eventually([] { return uReadBufferSizeMillisecs() == 1; }, 3000));
  close();
  // Closing stores the fader as it stands: 0, which reads back as 1.
  EXPECT_EQ(uReadBufferSizeMillisecs(), 1u);
}

TEST_F(LiveDialog, TheMixersControlChangesAreStoredAsTheDialogShowsThem) {
  open();
  const struct {
    uint8_t controlChange, value, stored;
  } cases[] = {{40, 70, 64}, {47, 64, 127}, {39, 63, 0}, {41, 20, 0}, {38, 77, 77}};
  for (const auto &c : cases) {
    const uint8_t midi[] = {0xB0, c.controlChange, c.value};
    ASSERT_TRUE(fixture.mixer().sendHidi(midi, sizeof midi));
    EXPECT_TRUE(zvtest::eventually([&] { return uDialogControlValue(c.controlChange) == c.stored; }, 3000))
        << "control change " << int(c.controlChange) << " value " << int(c.value);
  }
  EXPECT_EQ(gDialogSliders[3].value.load(), 77);
  const uint8_t controlPoint[] = {0xF0, 0x17, 0x52, 0x01, 0xF7};
  ASSERT_TRUE(fixture.mixer().sendHidi(controlPoint, sizeof controlPoint));
  EXPECT_TRUE(zvtest::eventually([] { return gDialogState.controlPoint.load() == 1; }, 3000));
}

TEST_F(LiveDialog, UnpluggingShowsTheNotConnectedPageAndReplugComesBack) {
  open();
  ASSERT_TRUE(fixture.host.surpriseRemove(fixture.device));
  // The monitor notices within its pass, the dialog at its next once-a-second look; slack for a
  // loaded machine.
  ASSERT_TRUE(zvtest::eventually([] { return !gDialogState.connected.load(); }, 6000));
  EXPECT_EQ(uSetupDialogBackgroundId(), static_cast<UINT>(kImageNotConnectedPage));
  // While unplugged the searching LED walks on, once a second.
  const int step = gDialogState.searchingStep.load();
  ASSERT_TRUE(zvtest::eventually([&] { return gDialogState.searchingStep.load() != step; }, 4000));
  // A click does nothing but repaint.
  click(dialogtest::kPageButtonX, dialogtest::kPageButtonY);
  EXPECT_EQ(gDialogState.page.load(), 0);
  ASSERT_TRUE(fixture.host.replug(fixture.device));
  ASSERT_TRUE(zvtest::eventually([] { return gDialogState.connected.load(); }, 10000));
  EXPECT_TRUE(zvtest::eventually([] { return gDialogState.requestTime.load() == 0; }, 10000)) << "controls asked for again";
}

TEST_F(LiveDialog, ClicksOnNothingAndAMixerGoneMidDragLeaveEverythingStanding) {
  open();
  const int before = gDialogState.page.load();
  for (int page = 0; page < 4; ++page) {
    for (const POINT p : {POINT{0, 0}, POINT{668, 326}, POINT{640, 10}, POINT{-5, 400}, POINT{10000, -10000}}) {
      click(p.x, p.y);
    }
    if (page == 0) {
      EXPECT_EQ(gDialogState.page.load(), before);
    }
    click(dialogtest::kPageButtonX, dialogtest::kPageButtonY);
  }
  // A drag of the headphone tone slider (7) while the mixer goes away.
  press(400, 196);
  moveTo(420, 196);
  ASSERT_TRUE(fixture.host.surpriseRemove(fixture.device));
  for (int x = 420; x < 700; x += 20) moveTo(x, 196);
  release(700, 196);
  ASSERT_TRUE(zvtest::eventually([] { return !gDialogState.connected.load(); }, 6000));
  idle();
  ASSERT_TRUE(fixture.host.replug(fixture.device));
  ASSERT_TRUE(zvtest::eventually([] { return gDialogState.connected.load(); }, 10000));
}

}  // namespace
