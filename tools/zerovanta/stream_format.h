// The stream format an ASIO host of this driver sees: fixed rate and channel counts, float32
// samples, blocks of at most kLargestBlockFrames.
#pragma once

#include <cstdint>

namespace zerovanta {

inline constexpr int kStreamInputs = 12;
inline constexpr int kStreamOutputs = 8;
inline constexpr int kStreamRate = 48000;
inline constexpr int32_t kLargestBlockFrames = 3000;

}  // namespace zerovanta
