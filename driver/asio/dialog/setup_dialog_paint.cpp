// What each page shows, where, and in which state.
#include "dialog/setup_dialog_paint.h"

#include <cwchar>

#include "asio/settings_key.h"
#include "dialog/dialog_canvas.h"
#include "dialog/setup_dialog_state.h"

namespace {

// The groove is drawn 10 wide in the first colour, then 2 wide in the second along the same line,
// so the centre shows as a thin stripe inside it.
constexpr Gdiplus::ARGB kGroove = 0xFF000000;
constexpr Gdiplus::ARGB kGrooveCentre = 0xFF141414;

// Each page has a heading and a button label. The label names the next page in the cycle: page 0
// leads to "Deck Inputs 1-2" and page 3 back to "Preferences".
struct PageTitles {
  const wchar_t *title;
  const wchar_t *nextPage;  // the page button's label
};
constexpr PageTitles kPageTitles[kDialogPageCount] = {
    {L"Preferences", L"Deck Inputs 1-2"},
    {L"Deck Inputs 1-2", L"Effects"},
    {L"Effects", L"MIDI"},
    {L"MIDI Configuration", L"Preferences"},
};

// A relaxed load is enough for painting. The page is masked to 0..3 as in the input code.
int page() { return gDialogState.page.load(std::memory_order_relaxed) & 3; }

// These are indexes into gDialogSliders: 3, 4 and 5 are the filter resonance sliders and 7 the
// headphone tone. The effects-page sliders get no labels.
bool sliderHasLowHighLabels(int index) { return index == 3 || index == 4 || index == 5 || index == 7; }

// Covers only horizontal sliders, so the vertical buffer fader is drawn by paintBufferFader. The
// knob is drawn last, over the groove. Nine ticks mark eighths of the track; for example, slider 3
// (197..309) has a tick every 14 px.
void paintHorizontalSliders(DialogCanvas &canvas) {
  for (int i = 0; i < kDialogSliderCount; ++i) {
    const DialogSlider &slider = gDialogSliders[i];
    if (slider.page != page() || !slider.horizontal) continue;
    for (int j = 0; j <= 8; ++j) {
      const float x = slider.left + static_cast<float>(j) * (slider.right - slider.left) / 8;
      canvas.line(kTextWhite, 1, false, x, slider.top + 22, x, slider.bottom - 15);
    }
    if (sliderHasLowHighLabels(i)) {
      canvas.textCentred(L"Low", slider.left, slider.bottom - 5, kFontMedium);
      canvas.textCentred(L"High", slider.right, slider.bottom - 5, kFontMedium);
    }
    canvas.line(kGroove, 10, true, slider.left, slider.top + 14, slider.right, slider.top + 14);
    canvas.line(kGrooveCentre, 2, false, slider.left, slider.top + 14, slider.right, slider.top + 14);
    // The knob image is offset (+4, -7) from the value's point on the track.
    canvas.imageCentred(kImageSliderKnob, uSliderKnobX(slider) + 4, uSliderKnobY(slider) - 7);
  }
}

// Painting also records each hit box that OnLButtonDown tests. Until a button is painted its box
// is the table's zeros, which matches no point. A cached value equal to none of a group's values
// leaves every button in that group off.
void paintRadioButtons(DialogCanvas &canvas) {
  for (DialogRadioButton &button : gDialogRadioButtons) {
    if (button.page != page()) continue;
    const bool selected = uDialogControlValue(button.controlChange) == button.value;
    canvas.imageCentred(selected ? kImageRadioOn : kImageRadioOff, button.x, button.y);
    canvas.textLeft(button.label, button.x + 11, button.y, kFontMedium);
    const float width = canvas.textWidth(button.label, kFontMedium);
    // The box reaches 15 px left of the centre to the end of the label and is 30 px tall. For
    // example, "Main Mix" at (49, 89) spans y 74..104.
    button.hitLeft = static_cast<int32_t>(button.x - 15);
    button.hitTop = static_cast<int32_t>(button.y - 15);
    button.hitRight = static_cast<int32_t>(button.x + 11 + width);
    button.hitBottom = static_cast<int32_t>(button.y + 15);
  }
}

void paintCheckbox(DialogCanvas &canvas, bool ticked, float x, float y, float labelX, const wchar_t *label) {
  canvas.imageCentred(ticked ? kImageCheckboxOn : kImageCheckboxOff, x, y);
  canvas.textLeft(label, labelX, y, kFontSmall);
}

// 0 shows as 1: both mean 1 ms.
int shownMillisecs(int value) { return value == 0 ? 1 : value; }

// The scale runs 0..50 ms in steps of 5, from y 273 up 176 px to y 97, the fader's track in the
// table. For example, n 25 lands at 273 - 25 * 176 / 50 = 185.
void paintBufferFader(DialogCanvas &canvas) {
  const DialogSlider &fader = gDialogSliders[kBufferFaderSlider];
  canvas.textCentred(L"Buffer Size", 580, 68, kFontLarge);
  wchar_t text[32];
  for (int n = 0; n <= 50; n += 5) {
    std::swprintf(text, 32, L"%d", shownMillisecs(n));
    canvas.textRight(text, 543, 273 - static_cast<float>(n) * 176 / 50, kFontMedium);
  }
  canvas.imageCentred(kImageFaderCap, uSliderKnobX(fader) + 3, uSliderKnobY(fader) + 4);
  std::swprintf(text, 32, L"%d ms", shownMillisecs(fader.value.load(std::memory_order_relaxed)));
  canvas.textCentred(text, 580, 298, kFontLarge);
}

// Each state value is loaded once, and the button image follows the same priority as the text:
// running, then new, then idle. Minors print with two digits, so minor 5 shows as x.05.
void paintFirmwarePanel(DialogCanvas &canvas) {
  const bool running = gDialogState.updateRunning.load();
  const bool newFirmware = gDialogState.newFirmware.load();
  const int progress = gDialogState.progress.load();
  const int deviceMajor = gDialogState.deviceMajor.load(), deviceMinor = gDialogState.deviceMinor.load();
  const int embeddedMajor = gDialogState.embeddedMajor.load(), embeddedMinor = gDialogState.embeddedMinor.load();
  canvas.textCentred(L"Update Device Firmware", 253, 250, kFontLarge);
  const UINT button = running ? kImageFirmwareButtonRunning : newFirmware ? kImageFirmwareButtonNew : kImageFirmwareButtonIdle;
  canvas.imageAt(button, 27, 286);
  canvas.textCentred(L"Update Firmware", 27 + static_cast<float>(canvas.imageWidth(button)) / 2,
                     286 + static_cast<float>(canvas.imageHeight(button)) / 2, kFontSmall, kTextBlack);
  wchar_t status[96] = L"";
  wchar_t second[96] = L"";
  // Progress of 100 or more while running counts as finished: the embedded version is shown as
  // current, together with the reboot note.
  if (running && progress < 100) {
    std::swprintf(status, 96, L"Updating From %d.%02d To %d.%02d: Do Not Unplug!", deviceMajor, deviceMinor, embeddedMajor,
                  embeddedMinor);
  } else if (running) {
    std::swprintf(status, 96, L"Device Firmware Version: %d.%02d", embeddedMajor, embeddedMinor);
    std::swprintf(second, 96, L"Update Complete: Rebooting");
  } else {
    std::swprintf(status, 96, L"Device Firmware Version: %d.%02d", deviceMajor, deviceMinor);
    if (newFirmware) std::swprintf(second, 96, L"New Firmware Version: %d.%02d", embeddedMajor, embeddedMinor);
  }
  canvas.textLeft(status, 36, 269, kFontMedium);
  // The second line is drawn only when one of the branches above filled it.
  if (second[0] != L'\0') canvas.textRight(second, 469, 269, kFontMedium);
}

void paintPreferencesPage(DialogCanvas &canvas) {
  canvas.textCentred(L"USB-6 Record", 88, 68, kFontLarge);
  canvas.textLeft(L"Mic", 40, 161, kFontLarge);
  // The box is ticked above 63, the threshold toggledValue also uses.
  paintCheckbox(canvas, uDialogControlValue(48) > 63, 49, 180, 60, L"Clean Feed");

  canvas.textCentred(L"USB Port Status", 417, 68, kFontLarge);
  const int port = gDialogState.port.load(), otherPort = gDialogState.otherPort.load();
  const struct {
    const wchar_t *letter;
    int number;
    float y;
  } rows[] = {{L"A", 1, 93}, {L"B", 2, 118}};
  for (const auto &row : rows) {
    canvas.imageCentred(kImageUsbSymbol, 385, row.y);
    canvas.textCentred(row.letter, 406, row.y, kFontMedium);
    // Row A stands for port number 1 and B for 2. A row lights when either port value equals its
    // number.
    const bool inUse = port == row.number || otherPort == row.number;
    canvas.imageCentred(inUse ? kImageLedBlue : kImageLedOff, 428, row.y);
  }

  canvas.textCentred(L"Headphone Tone", 413, 158, kFontLarge);
  canvas.textCentred(L"USB-3 Aux", 251, 68, kFontLarge);
  canvas.textCentred(L"Filter Resonance", 251, 100, kFontMedium);
  paintBufferFader(canvas);
  paintFirmwarePanel(canvas);
}

// Kind 0 shows the phono label, the record icon and the sensitivity box; kind 1 shows the line
// label; any other kind shows no label but the disc icon. Sensitivity is shown as value * 0.5 +
// 2.5 mV, so 3 reads 4.0 mV.
void paintDeckInputsPage(DialogCanvas &canvas) {
  for (int i = 0; i < kDialogInputChannelCount; ++i) {
    const DialogInputChannel &channel = gDialogInputChannels[i];
    const float x = channel.x;
    canvas.textCentred(channel.header, x, 71, kFontLarge);
    const int kind = uDialogControlValue(channel.kindControlChange);
    if (kind == 0) {
      canvas.textLeft(L"Phono Input", x - 65, 95, kFontMedium);
    } else if (kind == 1) {
      canvas.textLeft(L"Line Input", x - 65, 95, kFontMedium);
    }
    canvas.imageCentred(kind == 0 ? kImageRecordIcon : kImageDiscIcon, x + 31, 95);
    if (kind == 0) {
      canvas.textLeft(L"Phono Sens:", x - 65, 121, kFontMedium);
      canvas.fill(kTextBlack, x + 10, 111, 62, 20);
      canvas.imageAt(kImageDropDownArrow, x + 52, 111);
      wchar_t sensitivity[32];
      std::swprintf(sensitivity, 32, L"%.1f mV", uDialogControlValue(channel.sensitivityControlChange) * 0.5 + 2.5);
      canvas.textCentred(sensitivity, x + 31, 121, kFontSmall);
    }
    // Columns 1 and 3 label USB-3 and USB-4 Record; columns 0 and 2 label filter resonance.
    if (i == 1 || i == 3) {
      wchar_t record[32];
      std::swprintf(record, 32, L"USB-%d Record", i == 1 ? 3 : 4);
      canvas.textLeft(record, x - 55, 236, kFontMedium);
    } else {
      canvas.textLeft(L"Filter Resonance", x - 55, 236, kFontMedium);
    }
  }
  canvas.textCentred(L"Deck 1", 169, 215, kFontLarge);
  canvas.textCentred(L"Deck 2", 500, 215, kFontLarge);
}

void paintEffectsPage(DialogCanvas &canvas) {
  canvas.textCentred(L"Filter", 89, 73, kFontLarge);
  canvas.textCentred(L"Flanger", 251, 73, kFontLarge);
  canvas.textCentred(L"Echo", 416, 73, kFontLarge);
  canvas.textCentred(L"Analog Insert", 579, 73, kFontLarge);
}

void paintMidiPage(DialogCanvas &canvas, bool receiveBeatClock, bool sendBeatClock) {
  paintCheckbox(canvas, receiveBeatClock, 189, 78, 202, L"Receive MIDI Beat Clock");
  paintCheckbox(canvas, sendBeatClock, 189, 103, 202, L"Send MIDI Beat Clock");
  paintCheckbox(canvas, uDialogControlValue(46) > 63, 189, 128, 202, L"User Button Lighting");
}

// When connected, 19 LEDs are spread from x 144 to 477 and are lit while updating for i up to
// progress * 19 / 100. For example, progress 50 gives 9, lighting LEDs 0..9. While disconnected,
// only the LED at searchingStep is green.
void paintLedRow(DialogCanvas &canvas, bool connected) {
  if (connected) {
    const bool running = gDialogState.updateRunning.load();
    const int lit = gDialogState.progress.load() * 19 / 100;
    for (int i = 0; i < 19; ++i) {
      const float x = 144 + static_cast<float>(i) * (477 - 144) / 18;
      canvas.imageCentred(running && lit >= i ? kImageLedGreen : kImageLedOff, x, 296);
    }
    return;
  }
  const int step = gDialogState.searchingStep.load();
  for (int i = 0; i < kSearchingSteps; ++i) {
    const float x = 144 + static_cast<float>(i) * (372 - 144) / 13;
    canvas.imageCentred(i == step ? kImageLedGreen : kImageLedOff, x, 296);
  }
}

}  // namespace

// Not being connected overrides the page; otherwise the background is picked by page(), in title
// order.
UINT uSetupDialogBackgroundId() {
  if (!gDialogState.connected.load()) return kImageNotConnectedPage;
  static constexpr UINT kBackgrounds[kDialogPageCount] = {kImagePreferencesPage, kImageDeckInputsPage, kImageEffectsPage,
                                                          kImageMidiPage};
  return kBackgrounds[page()];
}

// Layers go bottom to top: background, then page text and content, sliders and radio buttons when
// connected, then the LED row, then at most one veil.
void uPaintSetupDialog(Gdiplus::Graphics &graphics, SetupDialogImages &images) {
  const bool connected = gDialogState.connected.load();
  DialogCanvas canvas(graphics, images);
  canvas.imageAt(uSetupDialogBackgroundId(), 0, 0);
  if (!connected) {
    canvas.textCentred(L"Zerovanta is not connected", 248, 123, kFontLarge);
    canvas.textCentred(L"SEARCHING...", 248, 272, kFontMedium);
  } else {
    canvas.textCentred(kPageTitles[page()].title, 332, 24, kFontLarge);
    canvas.textLeft(kPageTitles[page()].nextPage, 20, 25, kFontLarge);
    switch (page()) {
      case 0:
        paintPreferencesPage(canvas);
        break;
      case 1:
        paintDeckInputsPage(canvas);
        break;
      case 2:
        paintEffectsPage(canvas);
        break;
      default:
        paintMidiPage(canvas, uReadBeatClockPassThroughReceive(), uReadBeatClockPassThroughSend());
        break;
    }
    paintHorizontalSliders(canvas);
    paintRadioButtons(canvas);
  }
  // The LED row appears only on page 0 or on the not-connected page.
  if (!connected || page() == 0) paintLedRow(canvas, connected);
  // The update veil takes precedence. The firmware veil covers page 0 only when there is no new
  // firmware, which matches the firmware click test in the input code.
  if (gDialogState.updateRunning.load()) {
    canvas.imageAt(kImageUpdateVeil, 0, 0);
  } else if (connected && page() == 0 && !gDialogState.newFirmware.load()) {
    canvas.imageAt(kImageFirmwareVeil, 0, 0);
  }
}
