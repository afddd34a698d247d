// Where the panels of each page lie, in client pixels: the dialog draws its texts and controls
// into these boxes, so they follow the dialog's coordinates (titles at y 24, headers near y 68,
// the LED row on y 296, the buffer-size fader's track from y 97 to 273 at x 581).
#pragma once

#include "canvas.h"

namespace artwork {

constexpr int kPageWidth = 669;
constexpr int kPageHeight = 327;

// Preferences.
constexpr Box kRecordPanel{10, 54, 166, 198};      // "USB-6 Record", its two buttons, "Mic" and "Clean Feed"
constexpr Box kAuxPanel{172, 54, 331, 198};        // "USB-3 Aux", filter resonance slider
constexpr Box kPortPanel{337, 54, 497, 133};       // "USB Port Status", rows A and B
constexpr Box kTonePanel{337, 139, 497, 231};      // "Headphone Tone" slider
constexpr Box kFirmwarePanel{10, 237, 497, 318};   // firmware button, status lines, LED row
constexpr Box kBufferPanel{503, 54, 659, 318};     // buffer-size fader, its scale and value
constexpr double kFaderX = 581, kFaderTop = 97, kFaderBottom = 273;

// Deck inputs: four input columns above, the two decks below.
constexpr Box kInputPanels[4] = {{10, 54, 166, 140}, {172, 54, 333, 140}, {339, 54, 495, 140}, {501, 54, 659, 140}};
constexpr Box kDeckPanels[2] = {{10, 200, 333, 318}, {339, 200, 659, 318}};

// Effects and MIDI: four columns.
constexpr Box kColumns[4] = {{10, 54, 168, 318}, {172, 54, 331, 318}, {335, 54, 497, 318}, {501, 54, 659, 318}};

// Not connected.
constexpr Box kMessagePanel{10, 54, 486, 226};
constexpr Box kSearchPanel{10, 237, 486, 318};
constexpr Box kSidePanel{497, 54, 659, 318};

}  // namespace artwork
