// The bus frame clock of the USB stand-in's host controller: 1 ms frames of eight 125 µs
// microframes, counted on kmsim::Clock, so it runs in real time or in the virtual time a test
// steps. Frame n begins at interrupt time n ms: the count is the 32-bit frame number the stack
// reports (the wire carries its low 11 bits).
#pragma once

#include <cstdint>

#include "kmsim/clock.h"

namespace usbsim {

inline constexpr uint64_t kTicksPerFrame = kmsim::kTicksPerMillisecond;  // 100 ns units
inline constexpr uint64_t kMicroframesPerFrame = 8;
inline constexpr uint64_t kTicksPerMicroframe = kTicksPerFrame / kMicroframesPerFrame;

// Microframes since the clock's zero; microframe m belongs to frame m / 8.
inline uint64_t currentMicroframe() { return kmsim::Clock::instance().now() / kTicksPerMicroframe; }
inline uint64_t currentFrame64() { return kmsim::Clock::instance().now() / kTicksPerFrame; }
inline uint32_t currentFrame() { return static_cast<uint32_t>(currentFrame64()); }

// When a microframe begins.
inline uint64_t microframeStart(uint64_t microframe) { return microframe * kTicksPerMicroframe; }

// The 64-bit frame a 32-bit frame number names: the one nearest to the reference frame.
inline uint64_t unwrapFrame(uint32_t frame, uint64_t reference) {
  const auto delta = static_cast<int32_t>(frame - static_cast<uint32_t>(reference));
  return reference + static_cast<uint64_t>(static_cast<int64_t>(delta));
}

}  // namespace usbsim
