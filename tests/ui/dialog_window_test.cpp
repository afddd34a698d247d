// The class library's dialogs, headless: the modal loop, message maps, mouse input, timers,
// invalidation from other threads, window geometry with its frame, screenshots and drop-down
// lists.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "eventually.h"
#include "png_bytes.h"
#include "probe_dialog.h"
#include "temp_root.h"

namespace {

using uitest::ProbeDialog;
using zvtest::eventually;

// The dialog's events without its timer's ticks, which come in between.
std::vector<std::string> listEvents(ProbeDialog &dialog) {
  std::vector<std::string> out;
  for (const std::string &e : dialog.events())
    if (e.rfind("timer", 0) != 0) out.push_back(e);
  return out;
}

// The screenshots go to a root folder of the test's own, which outlives the dialog.
struct ScreenshotFolder {
  zvtest::TempRoot root;
};

class HeadlessDialog : public testing::Test, protected ScreenshotFolder, protected uitest::ProbeDialogRun {
 protected:
  HeadlessDialog() : ProbeDialogRun(true) {}
  std::string shot(const char *name) {
    const std::string path = root.hostPath(name);
    EXPECT_TRUE(uisim::saveWindowImage(window, path));
    return path;
  }
};

TEST_F(HeadlessDialog, MouseInputReachesTheMessageMapWithPointAndButtons) {
  ASSERT_NE(window, nullptr);
  uisim::postMouse(window, WM_MOUSEMOVE, 7, 9, false);
  uisim::postMouse(window, WM_LBUTTONDOWN, 40, 50, true);
  uisim::postMouse(window, WM_MOUSEMOVE, 41, 52, true);
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  EXPECT_TRUE(dialog.saw("move 7 9 0"));
  EXPECT_TRUE(dialog.saw("down 40 50 1"));
  EXPECT_TRUE(dialog.saw("move 41 52 1"));
}

TEST_F(HeadlessDialog, ATimerTicksUntilItsHandlerKillsIt) {
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(eventually([&] { return dialog.timerTicks.load() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(dialog.timerTicks.load(), 3);
  EXPECT_TRUE(dialog.saw("timer 5"));
}

TEST_F(HeadlessDialog, TheClientAreaTakesTheSizeAskedForAroundItsFrame) {
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  CRect client, frame;
  dialog.GetClientRect(&client);
  dialog.GetWindowRect(&frame);
  EXPECT_EQ(client.Width(), uitest::kProbeClientWidth);
  EXPECT_EQ(client.Height(), uitest::kProbeClientHeight);
  EXPECT_GT(frame.Height(), client.Height());  // the caption
  const std::string path = shot("size.png");
  EXPECT_NE(uitest::pngPixel(path, uitest::kProbeClientWidth - 1, uitest::kProbeClientHeight - 1), 0u);
  EXPECT_EQ(uitest::pngPixel(path, uitest::kProbeClientWidth, 0), 0u);  // beyond the image
}

TEST_F(HeadlessDialog, InvalidationFromAnotherThreadRepaintsAndAStaleHandleIsRefused) {
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  const int before = dialog.paints.load();
  std::thread([&] { dialog.Invalidate(FALSE); }).join();
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  EXPECT_EQ(dialog.paints.load(), before + 1);
  EXPECT_EQ(uitest::pngPixel(shot("painted.png"), 150, 100), 0xFF2060A0u);

  uisim::postClose(window);
  runner.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(dialog.saw("cancel"));
  EXPECT_FALSE(uisim::postMouse(window, WM_LBUTTONDOWN, 1, 1, true));
  EXPECT_FALSE(uisim::saveWindowImage(window, root.hostPath("gone.png"), 100));
  window = nullptr;
}

TEST_F(HeadlessDialog, ADeviceContextKeepsItsColoursAndModeAndAnswersWithTheOnesBefore) {
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  CDC *dc = dialog.GetDC();
  ASSERT_NE(dc, nullptr);
  // A fresh context: black text on white, opaque.
  EXPECT_EQ(dc->SetTextColor(RGB(1, 2, 3)), RGB(0, 0, 0));
  EXPECT_EQ(dc->SetTextColor(RGB(4, 5, 6)), RGB(1, 2, 3));
  EXPECT_EQ(dc->SetBkColor(RGB(7, 8, 9)), RGB(255, 255, 255));
  EXPECT_EQ(dc->SetBkColor(RGB(0, 0, 0)), RGB(7, 8, 9));
  EXPECT_EQ(dc->SetBkMode(TRANSPARENT), OPAQUE);
  EXPECT_EQ(dc->SetBkMode(OPAQUE), TRANSPARENT);
  dialog.ReleaseDC(dc);
  // An object without a context answers 0.
  CDC none;
  EXPECT_EQ(none.SetTextColor(RGB(1, 2, 3)), 0u);
  EXPECT_EQ(none.SetBkColor(RGB(1, 2, 3)), 0u);
  EXPECT_EQ(none.SetBkMode(TRANSPARENT), 0);
}

TEST_F(HeadlessDialog, AnOpenListTakesTheClickAndTellsItsParent) {
  ASSERT_NE(window, nullptr);
  // The probe opens its list when clicked at its right edge; the list opens below the box (top 40
  // once the box has its own height), items 20 pixels high.
  uisim::postMouse(window, WM_LBUTTONDOWN, 260, 10, true);
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  ASSERT_TRUE(dialog.combo.GetDroppedState());
  CRect box;
  dialog.combo.GetWindowRect(&box);
  CRect origin;
  dialog.GetWindowRect(&origin);
  const int listTop = box.bottom - (origin.top + 26);  // client coordinates
  // The list is drawn with the default colours (white) over the dialog's own colour, the current
  // item (0) highlighted.
  const std::string list = shot("list.png");
  EXPECT_EQ(uitest::pngPixel(list, 110, listTop + 25), 0xFFFFFFFFu);
  EXPECT_EQ(uitest::pngPixel(list, 110, listTop + 5), 0xFF0078D7u);

  uisim::postMouse(window, WM_LBUTTONDOWN, 50, listTop + 2 * 20 + 10, true);
  uisim::postMouse(window, WM_LBUTTONUP, 50, listTop + 2 * 20 + 10, false);
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  EXPECT_FALSE(dialog.combo.GetDroppedState());
  EXPECT_EQ(dialog.combo.GetCurSel(), 2);
  const auto events = listEvents(dialog);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.end()[-2], "selchange 401");
  EXPECT_EQ(events.end()[-1], "closeup 401 2");
  // The click that chose the item went to the list, not to the dialog.
  EXPECT_FALSE(dialog.saw("down 50 " + std::to_string(listTop + 50) + " 1"));

  // A click elsewhere closes it unchanged.
  uisim::postMouse(window, WM_LBUTTONDOWN, 260, 10, true);
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  uisim::postMouse(window, WM_LBUTTONDOWN, 200, 190, true);
  ASSERT_TRUE(uisim::waitUntilIdle(window, 5000));
  EXPECT_FALSE(dialog.combo.GetDroppedState());
  EXPECT_EQ(listEvents(dialog).back(), "closeup 401 2");
  EXPECT_EQ(uitest::pngPixel(shot("closed.png"), 110, listTop + 5), 0xFF2060A0u);
}

}  // namespace
