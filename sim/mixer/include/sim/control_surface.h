// The mixer's control surface: every knob, fader, selector and button with its MIDI number and
// its current value. The mixer reports changes as MIDI in HIDI packets (channel 1: control change
// B0 cc value for knobs, faders and selectors; note on 90 note 7F / note off 80 note 00 for
// buttons) and takes control changes and button lights from the host the same way. The request
// F0 17 04 F7 makes it report every control, then which USB port has control (F0 17 52 port F7).
// The table is listed in sim/mixer/README.md. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "vorflux/wire_protocol.h"

namespace sim {

enum class ControlKind : uint8_t {
  knob,      // continuous, 0..127
  fader,     // continuous, 0..127
  selector,  // a few fixed values chosen by the host's settings (e.g. 0/32/64/96)
  toggle,    // 0 or 127
  button,    // momentary; reported as note on/off, lit by the host with notes
};

struct ControlInfo {
  const char *name;
  ControlKind kind;
  uint8_t number;   // control-change number, or note number for buttons
  uint8_t initial;  // value at power-on (buttons: 0 = up)
};

// Every control of the mixer, in the order the full report lists them.
std::span<const ControlInfo> mixerControls();

// HIDI packets the mixer sends in one go: each holds a count byte and up to 58 MIDI bytes made of
// whole MIDI messages.
struct HidiBatch {
  static constexpr size_t kCapacity = 8;
  std::array<std::array<uint8_t, kHidiPacketBytes>, kCapacity> packets{};
  size_t count = 0;

  // Appends one whole MIDI message, opening a new packet when it does not fit; false when full
  // or when the message is longer than a packet holds.
  bool add(const uint8_t *message, size_t length);
};

// What one HIDI packet from the host asked of the surface.
struct HostMidiResult {
  bool reportRequested = false;  // F0 17 04 F7 was among the messages
  uint32_t applied = 0;          // control changes and button lights taken
  uint32_t ignored = 0;          // messages for controls the mixer lacks, or malformed bytes
};

class ControlSurface {
 public:
  ControlSurface();

  // Current value of the control with this control-change number; none for an unknown number.
  std::optional<uint8_t> value(uint8_t controlChange) const;
  // Whether the button with this note is held down; none for an unknown note.
  std::optional<bool> buttonDown(uint8_t note) const;
  // Light velocity the host last sent to the button (0 = off); none for an unknown note.
  std::optional<uint8_t> buttonLight(uint8_t note) const;

  // The user moves a control or presses a button on the mixer; the MIDI message to report is
  // appended to out. False (nothing changes) for an unknown number or a value above 127.
  bool move(uint8_t controlChange, uint8_t value, HidiBatch &out);
  bool press(uint8_t note, bool down, HidiBatch &out);

  // Takes the MIDI bytes of one HIDI packet from the host.
  HostMidiResult applyFromHost(const uint8_t *midi, size_t length);

  // The full report: every control, then the control point (the USB port in control, 0 or 1).
  void report(uint8_t controlPoint, HidiBatch &out) const;
  // The control point message alone (F0 17 52 port F7), sent also when the control point moves.
  static void addControlPoint(uint8_t controlPoint, HidiBatch &out);

  uint64_t reportRequests() const;
  uint64_t beatClockTicks() const;  // F8 bytes received from the host

 private:
  // Which numbers the table holds; fixed after construction, read without the lock.
  std::array<bool, 128> isControl_{};
  std::array<bool, 128> isButton_{};

  mutable std::mutex mutex_;
  std::array<uint8_t, 128> ccValue_{};
  std::array<uint8_t, 128> noteDown_{};
  std::array<uint8_t, 128> noteLight_{};
  uint64_t reportRequests_ = 0;
  uint64_t beatClockTicks_ = 0;
};

}  // namespace sim
