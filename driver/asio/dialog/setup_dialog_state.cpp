/*
 * Defines the tables and state shared by the dialog's painting and input code: slider tracks and
 * values, radio buttons, input channels, a cache of control-change values and the dialog state.
 * Slider values, drag flags and cached values are atomics, read with relaxed loads where only
 * drawing depends on them. Knob positions are derived here from slider values, using the same
 * linear mapping that dragSlider inverts.
 */
#include "dialog/setup_dialog_state.h"

// Page, control change, track, horizontal, range, value, dragging.
DialogSlider gDialogSliders[kDialogSliderCount] = {
    {0, 0, 552, 97, 610, 273, 0, 0, 50, 0, 0},     // buffer size in ms
    {2, 42, 374, 183, 476, 239, 1, 0, 127, 0, 0},
    {2, 43, 374, 256, 476, 309, 1, 0, 127, 0, 0},
    {0, 38, 197, 116, 309, 170, 1, 0, 127, 0, 0},  // filter resonance, USB-3 aux
    {1, 22, 30, 245, 150, 298, 1, 0, 127, 0, 0},   // filter resonance, deck 1
    {1, 25, 357, 245, 482, 298, 1, 0, 127, 0, 0},  // filter resonance, deck 2
    {2, 55, 374, 111, 476, 165, 1, 0, 127, 0, 0},
    {0, 49, 355, 170, 480, 222, 1, 0, 127, 0, 0},  // headphone tone
};

// The fields are centre, label, control change, value sent on a click, page, and a hit box the
// paint fills in. Buttons sharing a control change form one group, such as 41 with values 96, 64,
// 32 and 0.
DialogRadioButton gDialogRadioButtons[kDialogRadioButtonCount] = {
    {49, 89, L"Main Mix", 33, 1, 0, 0, 0, 0, 0},
    {49, 114, L"Mic", 33, 2, 0, 0, 0, 0, 0},
    {214, 262, L"PH / CD 1", 23, 1, 1, 0, 0, 0, 0},
    {214, 286, L"PH / CD 2", 23, 2, 1, 0, 0, 0, 0},
    {544, 262, L"PH / CD 3", 26, 1, 1, 0, 0, 0, 0},
    {544, 286, L"PH / CD 4", 26, 2, 1, 0, 0, 0, 0},
    {35, 100, L"HP Sync Hi", 41, 96, 2, 0, 0, 0, 0},
    {35, 124, L"HP Sync Low", 41, 64, 2, 0, 0, 0, 0},
    {35, 148, L"LP Sync Hi", 41, 32, 2, 0, 0, 0, 0},
    {35, 172, L"LP Sync Low", 41, 0, 2, 0, 0, 0, 0},
    {197, 100, L"POS Feedback", 39, 64, 2, 0, 0, 0, 0},
    {197, 124, L"NEG Feedback", 39, 0, 2, 0, 0, 0, 0},
    {362, 87, L"Echo", 40, 0, 2, 0, 0, 0, 0},
    {362, 103, L"Duck Echo", 40, 64, 2, 0, 0, 0, 0},
    {362, 175, L"Low-Cut Echo", 40, 32, 2, 0, 0, 0, 0},
    {362, 246, L"Low-Cut Hold Echo", 40, 96, 2, 0, 0, 0, 0},
    {525, 100, L"+4 dBu", 47, 0, 2, 0, 0, 0, 0},
    {525, 124, L"-10 dBV", 47, 127, 2, 0, 0, 0, 0},
};

// The third field runs 300..303, the same numbers as kFirstSensitivityComboId plus the index.
const DialogInputChannel gDialogInputChannels[kDialogInputChannelCount] = {
    {112, 21, 300, 86, L"PH / CD 1"},
    {113, 24, 301, 253, L"PH / CD 2"},
    {114, 27, 302, 415, L"PH / CD 3"},
    {115, 30, 303, 580, L"PH / CD 4"},
};

// Indexed by control-change number 0..255.
std::atomic<uint8_t> gDialogControlValues[256];

DialogState gDialogState;

// A vertical slider's knob sits at the track's centre x. For example, slider 3 at value 64 is at
// 197 + 64 * 112 / 127, about 253.4.
float uSliderKnobX(const DialogSlider &slider) {
  if (!slider.horizontal) return (slider.left + slider.right) / 2;
  const int value = slider.value.load(std::memory_order_relaxed);
  return slider.left + static_cast<float>(value - slider.minimum) * (slider.right - slider.left) /
                           static_cast<float>(slider.maximum - slider.minimum);
}

// Measured up from the bottom: the buffer fader at 25 gives 273 - 25 * 176 / 50 = 185, the same y
// as the scale's "25" label.
float uSliderKnobY(const DialogSlider &slider) {
  if (slider.horizontal) return (slider.top + slider.bottom) / 2;
  const int value = slider.value.load(std::memory_order_relaxed);
  return slider.bottom - static_cast<float>(value - slider.minimum) * (slider.bottom - slider.top) /
                             static_cast<float>(slider.maximum - slider.minimum);
}
