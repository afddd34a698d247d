// The settings dialog's process-wide tables and state: the layout tables (fixed geometry and live
// values), the cache of the mixer's control values and what the device thread knows about the
// mixer. They keep their contents from one opening of the dialog to the next in a process.
//
// Three threads share them (the dialog's window thread, its device thread and the status monitor
// thread that delivers the mixer's messages): every live value is a byte or a 32-bit integer that
// is read and written whole, without a lock; the display catches up at the next repaint.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int kDialogPageCount = 4;
inline constexpr int kDialogSliderCount = 8;
inline constexpr int kDialogRadioButtonCount = 18;
inline constexpr int kDialogInputChannelCount = 4;
inline constexpr int kBufferFaderSlider = 0;
inline constexpr int kSearchingSteps = 14;
inline constexpr uint8_t kNoControlPoint = 2;

struct DialogSlider {
  int page;
  int controlChange;  // 0 for the buffer-size fader
  float left, top, right, bottom;
  int horizontal;
  int minimum, maximum;
  std::atomic<int32_t> value;
  std::atomic<int32_t> dragging;
};

struct DialogRadioButton {
  float x, y;  // centre
  const wchar_t *label;
  int controlChange;
  int value;  // the value the button stands for
  int page;
  // Filled while painting: valid once the page has been painted.
  std::atomic<int32_t> hitLeft, hitTop, hitRight, hitBottom;
};

struct DialogInputChannel {
  int kindControlChange;
  int sensitivityControlChange;
  int comboId;
  float x;  // column centre
  const wchar_t *header;
};

extern DialogSlider gDialogSliders[kDialogSliderCount];
extern DialogRadioButton gDialogRadioButtons[kDialogRadioButtonCount];
extern const DialogInputChannel gDialogInputChannels[kDialogInputChannelCount];
// The last value known of each control change.
extern std::atomic<uint8_t> gDialogControlValues[256];

struct DialogState {
  std::atomic<bool> connected{false};
  std::atomic<bool> updateRunning{false};
  std::atomic<bool> newFirmware{false};
  std::atomic<int32_t> page{0};
  std::atomic<int32_t> progress{0};  // percent
  std::atomic<int32_t> deviceMajor{0}, deviceMinor{0};
  std::atomic<int32_t> embeddedMajor{0}, embeddedMinor{0};
  std::atomic<int32_t> port{0}, otherPort{0};
  std::atomic<int32_t> searchingStep{0};
  // The device thread's bookkeeping that the callbacks share.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> requestTime{0};
  std::atomic<bool> dataReceived{false};
  std::atomic<uint32_t> dataReceivedTime{0};
  std::atomic<uint8_t> controlPoint{kNoControlPoint};
};
extern DialogState gDialogState;

// The cached value of a control change.
inline uint8_t uDialogControlValue(int controlChange) {
  return gDialogControlValues[controlChange & 0xFF].load(std::memory_order_relaxed);
}
inline void uSetDialogControlValue(int controlChange, int value) {
  gDialogControlValues[controlChange & 0xFF].store(static_cast<uint8_t>(value), std::memory_order_relaxed);
}

// Knob position of a slider at its current value.
float uSliderKnobX(const DialogSlider &slider);
float uSliderKnobY(const DialogSlider &slider);
