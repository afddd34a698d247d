#include "sim/control_surface.h"

#include <cstring>

#include "vorflux/wire_protocol.h"

namespace sim {
namespace {

constexpr uint8_t kControlChange = 0xB0;  // channel 1
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
constexpr uint8_t kTimingClock = 0xF8;
constexpr uint8_t kMaxMidiData = 0x7F;

bool isStatus(uint8_t b) { return (b & 0x80) != 0; }

}  // namespace

bool HidiBatch::add(const uint8_t *message, size_t length) {
  if (length == 0 || length > kHidiMaxMidiBytes) return false;
  if (count == 0 || packets[count - 1][0] + length > kHidiMaxMidiBytes) {
    if (count == kCapacity) return false;
    packets[count++].fill(0);
  }
  auto &p = packets[count - 1];
  std::memcpy(&p[1 + p[0]], message, length);
  p[0] = static_cast<uint8_t>(p[0] + length);
  return true;
}

ControlSurface::ControlSurface() {
  for (const auto &c : mixerControls()) {
    if (c.kind == ControlKind::button) {
      isButton_[c.number] = true;
      noteDown_[c.number] = c.initial;
    } else {
      isControl_[c.number] = true;
      ccValue_[c.number] = c.initial;
    }
  }
}

std::optional<uint8_t> ControlSurface::value(uint8_t controlChange) const {
  if (controlChange > kMaxMidiData || !isControl_[controlChange]) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  return ccValue_[controlChange];
}

std::optional<bool> ControlSurface::buttonDown(uint8_t note) const {
  if (note > kMaxMidiData || !isButton_[note]) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  return noteDown_[note] != 0;
}

std::optional<uint8_t> ControlSurface::buttonLight(uint8_t note) const {
  if (note > kMaxMidiData || !isButton_[note]) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  return noteLight_[note];
}

bool ControlSurface::move(uint8_t controlChange, uint8_t value, HidiBatch &out) {
  if (controlChange > kMaxMidiData || !isControl_[controlChange] || value > kMaxMidiData) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ccValue_[controlChange] = value;
  }
  const uint8_t message[] = {kControlChange, controlChange, value};
  return out.add(message, sizeof message);
}

bool ControlSurface::press(uint8_t note, bool down, HidiBatch &out) {
  if (note > kMaxMidiData || !isButton_[note]) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    noteDown_[note] = down ? 1 : 0;
  }
  const uint8_t message[] = {down ? kNoteOn : kNoteOff, note, down ? kMaxMidiData : uint8_t{0}};
  return out.add(message, sizeof message);
}

HostMidiResult ControlSurface::applyFromHost(const uint8_t *midi, size_t length) {
  HostMidiResult result;
  std::lock_guard<std::mutex> lock(mutex_);
  size_t i = 0;
  // Data bytes are taken only after their own status byte: the host never relies on running
  // status, so stray data bytes are skipped one by one.
  auto twoDataBytes = [&](size_t at) {
    return at + 2 < length && !isStatus(midi[at + 1]) && !isStatus(midi[at + 2]);
  };
  while (i < length) {
    const uint8_t status = midi[i];
    if (status == kControlChange || status == kNoteOn || status == kNoteOff) {
      if (!twoDataBytes(i)) {
        ++result.ignored;
        ++i;
        continue;
      }
      const uint8_t number = midi[i + 1], value = midi[i + 2];
      if (status == kControlChange && isControl_[number]) {
        ccValue_[number] = value;
        ++result.applied;
      } else if (status != kControlChange && isButton_[number]) {
        noteLight_[number] = status == kNoteOn ? value : 0;
        ++result.applied;
      } else {
        ++result.ignored;
      }
      i += 3;
    } else if (status == kSysExStart) {
      size_t end = i + 1;
      while (end < length && midi[end] != kSysExEnd && !isStatus(midi[end])) ++end;
      const bool complete = end < length && midi[end] == kSysExEnd;
      if (complete && end - i == 3 && midi[i + 1] == kSysExManufacturer &&
          midi[i + 2] == kSysExReportAllControls) {
        result.reportRequested = true;
        ++reportRequests_;
      } else {
        ++result.ignored;
      }
      i = complete ? end + 1 : end;
    } else if (status == kTimingClock) {
      ++beatClockTicks_;
      ++i;
    } else {
      // Another channel or message type: the status byte and its data bytes are skipped.
      ++result.ignored;
      ++i;
      while (i < length && !isStatus(midi[i])) ++i;
    }
  }
  return result;
}

void ControlSurface::report(uint8_t controlPoint, HidiBatch &out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &c : mixerControls()) {
    if (c.kind == ControlKind::button) {
      const bool down = noteDown_[c.number] != 0;
      const uint8_t message[] = {down ? kNoteOn : kNoteOff, c.number,
                                 down ? kMaxMidiData : uint8_t{0}};
      out.add(message, sizeof message);
    } else {
      const uint8_t message[] = {kControlChange, c.number, ccValue_[c.number]};
      out.add(message, sizeof message);
    }
  }
  addControlPoint(controlPoint, out);
}

void ControlSurface::addControlPoint(uint8_t controlPoint, HidiBatch &out) {
  const uint8_t point[] = {kSysExStart, kSysExManufacturer, kSysExControlPoint,
                           static_cast<uint8_t>(controlPoint & 1), kSysExEnd};
  out.add(point, sizeof point);
}

uint64_t ControlSurface::reportRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reportRequests_;
}

uint64_t ControlSurface::beatClockTicks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return beatClockTicks_;
}

}  // namespace sim
