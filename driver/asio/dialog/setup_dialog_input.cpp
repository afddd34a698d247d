// The dialog's mouse: clicks on the page button, radio buttons, checkboxes, sensitivity boxes and
// the firmware button; drags of the sliders and the buffer fader; and the device traffic each
// causes. Control changes are queued without waiting for the mixer; its answer updates the cache.
#include <algorithm>

#include "asio/settings_key.h"
#include "control/buffer_setting.h"
#include "control/control_api.h"
#include "dialog/setup_dialog.h"
#include "diagnostics/debug_log.h"

namespace {

// The order in which a slider apply sends its control changes.
constexpr int kApplyOrder[] = {49, 42, 43, 55, 38, 22, 25};
constexpr int kSliderGrab = 32;   // a click this far beyond a track's end still takes the slider
constexpr int kSliderReach = 50;  // a drag this far beyond it no longer moves it
const CRect kPageButton(9, 7, 165, 43);
const CRect kCleanFeedBox(31, 162, 146, 198);
constexpr int kCheckboxRowLeft = 177;
constexpr int kCheckboxRowRight = 325;
constexpr int kCheckboxHalfHeight = 13 / 2;
constexpr int kFirmwareButtonLeft = 27;
constexpr int kFirmwareButtonTop = 286;

// Masks the stored page to 0..3, so the switch and the page comparisons below never see a value
// beyond the four pages.
int currentPage() { return gDialogState.page.load() & 3; }

// Widens the track only along its own axis. For example, slider 3 (197..309 across) takes clicks
// from x 165 to 341, but only between its own top and bottom.
CRect sliderHitRect(const DialogSlider &slider) {
  const int left = static_cast<int>(slider.left), top = static_cast<int>(slider.top);
  const int right = static_cast<int>(slider.right), bottom = static_cast<int>(slider.bottom);
  if (slider.horizontal) return CRect(left - kSliderGrab, top, right + kSliderGrab, bottom);
  return CRect(left, top - kSliderGrab, right, bottom + kSliderGrab);
}

// Toggle of a control change shown as a checkbox: on above 63.
int toggledValue(int controlChange) { return uDialogControlValue(controlChange) <= 63 ? 127 : 0; }

// The band is 12 pixels tall, because 13 / 2 is 6 in integer division, and it covers the checkbox
// and its label. The y values are those of the MIDI page's painted rows, 78, 103 and 128.
CRect checkboxRow(int y) { return CRect(kCheckboxRowLeft, y - kCheckboxHalfHeight, kCheckboxRowRight, y + kCheckboxHalfHeight); }

}  // namespace

// Passes the pair straight to the device through the current handle. The cache is not touched
// here, so callers that must show the new value at once also call uSetDialogControlValue.
void AAsioSetupDialog::sendControlChange(int controlChange, int value) {
  QZ17_send_control_change(deviceHandle(), controlChange, value);
}

// Checkboxes toggle from the cached value. A cached 48 of 63 or less sends 127; anything higher
// sends 0.
void AAsioSetupDialog::clickPageTargets(CPoint point) {
  switch (currentPage()) {
    case 0:
      if (kCleanFeedBox.PtInRect(point)) sendControlChange(48, toggledValue(48));
      break;
    case 1:
      for (int i = 0; i < kDialogInputChannelCount; ++i) {
        const DialogInputChannel &channel = gDialogInputChannels[i];
        const int x = static_cast<int>(channel.x);
        // Only a channel whose kind value is 0 has a list to open. The box tested here is the one
        // the deck page paints at x+10..x+72, y 111..131.
        if (uDialogControlValue(channel.kindControlChange) == 0 && CRect(x + 10, 111, x + 72, 131).PtInRect(point)) {
          fSensitivityBoxes[i].ShowDropDown(TRUE);
        }
      }
      break;
    case 3:
      // The beat-clock boxes flip a stored setting through uWrite rather than sending a control
      // change.
      if (checkboxRow(103).PtInRect(point)) uWriteBeatClockPassThroughSend(!uReadBeatClockPassThroughSend());
      if (checkboxRow(78).PtInRect(point)) uWriteBeatClockPassThroughReceive(!uReadBeatClockPassThroughReceive());
      if (checkboxRow(128).PtInRect(point)) sendControlChange(46, toggledValue(46));
      break;
    default:
      break;
  }
}

// A click while disconnected only repaints. Page targets are tested on the page shown at the
// click, before the page button can advance it; radio buttons and the firmware button are then
// tested on the page that results.
void AAsioSetupDialog::OnLButtonDown(UINT nFlags, CPoint point) {
  if (!gDialogState.connected.load()) {
    Invalidate();
    return;
  }
  clickPageTargets(point);
  // A running firmware update pins the dialog to page 0: drags and page changes are skipped and
  // the page is reset.
  bool toPageZero = gDialogState.updateRunning.load();
  if (!toPageZero) {
    for (int i = 0; i < kDialogSliderCount; ++i) {
      DialogSlider &slider = gDialogSliders[i];
      if (slider.page != currentPage() || !sliderHitRect(slider).PtInRect(point)) continue;
      // The flag persists, so later moves with the button held keep moving the slider until a move
      // arrives without MK_LBUTTON.
      slider.dragging = 1;
      // The knob jumps to the click.
      OnMouseMove(nFlags | MK_LBUTTON, point);
    }
    // Read again after the drags, so an update that started meanwhile still blocks the page
    // change. The advance cycles 0, 1, 2, 3 and back to 0.
    toPageZero = gDialogState.updateRunning.load();
    if (!toPageZero && kPageButton.PtInRect(point)) gDialogState.page = (currentPage() + 1) % kDialogPageCount;
  }
  if (toPageZero) gDialogState.page = 0;

  for (DialogRadioButton &button : gDialogRadioButtons) {
    if (button.page != currentPage()) continue;
    const CRect hit(button.hitLeft, button.hitTop, button.hitRight, button.hitBottom);
    if (!hit.PtInRect(point)) continue;
    // The value is sent and cached at once, so the radio shows as selected without waiting for the
    // mixer's answer.
    sendControlChange(button.controlChange, button.value);
    uSetDialogControlValue(button.controlChange, button.value);
    InvalidateRect(hit);
    uDebugLogLine(2, "Clicked on radio button %d", button.controlChange);
  }

  // The hit box uses the running image's size at the place where the paint draws the button.
  // Setting the flag makes the next paint show the update veil.
  if (currentPage() == 0 && !gDialogState.updateRunning.load() && gDialogState.newFirmware.load()) {
    CGdiPlusBitmap &button = fImages[kImageFirmwareButtonRunning];
    const CRect hit(kFirmwareButtonLeft, kFirmwareButtonTop, kFirmwareButtonLeft + static_cast<int>(button.width()),
                    kFirmwareButtonTop + static_cast<int>(button.height()));
    if (hit.PtInRect(point)) {
      gDialogState.progress = 0;
      gDialogState.updateRunning = true;
      uDebugLogLine(2, "Starting firmware update");
    }
  }
  // The whole window is repainted, since the page, a checkbox or a veil may have changed.
  Invalidate();
}

// Maps the point linearly onto the range, measured from the left for horizontal sliders and up
// from the bottom for vertical ones. For example, the buffer fader (y 97..273, range 0..50) at y
// 185 gives 50 - 88 * 50 / 176 = 25. A point beyond the reach leaves the value as it is.
bool AAsioSetupDialog::dragSlider(int index, CPoint point) {
  DialogSlider &slider = gDialogSliders[index];
  const int old = slider.value.load();
  int value = old;
  const int range = slider.maximum - slider.minimum;
  if (slider.horizontal) {
    if (point.x <= slider.left - kSliderReach || point.x >= slider.right + kSliderReach) return false;
    value = slider.minimum + static_cast<int>((point.x - slider.left) * range / (slider.right - slider.left));
  } else {
    if (point.y <= slider.top - kSliderReach || point.y >= slider.bottom + kSliderReach) return false;
    value = slider.maximum - static_cast<int>((point.y - slider.top) * range / (slider.bottom - slider.top));
  }
  // The clamp is needed because the grab margin lets points lie beyond the track ends.
  value = value < slider.minimum ? slider.minimum : value > slider.maximum ? slider.maximum : value;
  // 0 and 1 both mean 1 ms: the fader does not flicker between them.
  if (index == kBufferFaderSlider && old < 2 && value < 2) value = 0;
  // An unchanged value returns false, so the caller neither applies nor starts the timer.
  if (value == old) return false;
  slider.value = value;
  return true;
}

CRect AAsioSetupDialog::sliderRepaintRect(int index) {
  // The knob stands out of the track: the repaint covers it wherever it was or goes.
  CGdiPlusBitmap &knob = fImages[index == kBufferFaderSlider ? kImageFaderCap : kImageSliderKnob];
  // The margin is half the knob's size plus a fixed pad on each side.
  const int marginX = static_cast<int>(knob.width()) / 2 + 8, marginY = static_cast<int>(knob.height()) / 2 + 12;
  const CRect hit = sliderHitRect(gDialogSliders[index]);
  return CRect(hit.left - marginX, hit.top - marginY, hit.right + marginX, hit.bottom + marginY);
}

// A move without the left button ends every drag. A slider with a control change applies at once.
// The buffer fader (control change 0) only arms the timer, and only when more than
// kBufferFaderTimerMs has passed since its previous move.
void AAsioSetupDialog::OnMouseMove(UINT nFlags, CPoint point) {
  if (!gDialogState.connected.load() || gDialogState.updateRunning.load()) return;
  if ((nFlags & MK_LBUTTON) == 0) {
    for (DialogSlider &slider : gDialogSliders) slider.dragging = 0;
  }
  for (int i = 0; i < kDialogSliderCount; ++i) {
    DialogSlider &slider = gDialogSliders[i];
    if (slider.page != currentPage() || slider.dragging.load() == 0) continue;
    if (dragSlider(i, point)) {
      if (slider.controlChange != 0) {
        applyBufferSizeAndSliders();
      } else {
        const uint32_t now = GetTickCount();
        const uint32_t since = now - fLastFaderMove;
        // Takes the shorter way round the 32-bit tick counter. For example, now 50 and last
        // 4294967290 give since 56.
        if (std::min(since, 0u - since) > kBufferFaderTimerMs) SetTimer(kBufferFaderTimer, kBufferFaderTimerMs, nullptr);
        fLastFaderMove = now;
      }
    }
    // Repaints without erasing, even when the value did not change, over an area wide enough for
    // the knob.
    InvalidateRect(sliderRepaintRect(i), FALSE);
  }
}

// Sends the buffer size first, raising 0 to 1 ms, and only when it differs from the stored size.
// Then each slider whose value differs from the cache is sent, in kApplyOrder, which lists every
// nonzero slider control change.
void AAsioSetupDialog::applyBufferSizeAndSliders() {
  const int fader = std::max(gDialogSliders[kBufferFaderSlider].value.load(), 1);
  if (static_cast<DWORD>(fader) != uReadBufferSizeMillisecs()) QZ17_set_buffer_millisecs(deviceHandle(), fader);
  for (int controlChange : kApplyOrder) {
    for (const DialogSlider &slider : gDialogSliders) {
      if (slider.controlChange != controlChange) continue;
      const int value = slider.value.load();
      if (value == uDialogControlValue(controlChange)) continue;
      sendControlChange(controlChange, value);
      uSetDialogControlValue(controlChange, value);
    }
  }
  // Any apply cancels a pending fader timer, including one caused by another slider.
  KillTimer(kBufferFaderTimer);
}

void AAsioSetupDialog::OnTimer(UINT_PTR nIDEvent) {
  // Other timer ids go to the base class.
  if (nIDEvent != kBufferFaderTimer) {
    CDialog::OnTimer(nIDEvent);
    return;
  }
  applyBufferSizeAndSliders();
}

// Maps the id to a channel by its offset from kFirstSensitivityComboId. The list index itself is
// the control-change value and is cached before it is sent; for example, selection 5 is painted as
// 5 * 0.5 + 2.5 = 5.0 mV.
void AAsioSetupDialog::OnSensitivityChosen(UINT nID) {
  const int index = static_cast<int>(nID - kFirstSensitivityComboId);
  if (index < 0 || index >= kDialogInputChannelCount) return;
  const int selection = fSensitivityBoxes[index].GetCurSel();
  // A list closed before anything was ever chosen has no selection to send.
  if (selection == CB_ERR) return;
  const int controlChange = gDialogInputChannels[index].sensitivityControlChange;
  uSetDialogControlValue(controlChange, selection);
  sendControlChange(controlChange, selection);
  Invalidate();
}
