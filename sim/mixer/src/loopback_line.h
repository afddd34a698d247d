// The delay line behind the loopback signal: played frames by sample position, allocated once.
// A position that was never played, or was overwritten since, reads as silence. Not thread-safe
// (the audio endpoints' lock guards it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorflux/wire_protocol.h"

namespace sim {

class LoopbackLine {
 public:
  static constexpr size_t kFrames = 8192;  // more than the longest latency plus FIFO slack
  using Frame = std::array<float, kPlaybackChannels>;

  LoopbackLine();
  void reset();
  void put(uint64_t position, const Frame &frame);
  // The frame played at position, or zeros.
  Frame get(uint64_t position) const;

 private:
  std::vector<Frame> frames_;
  std::vector<uint64_t> positions_;
};

}  // namespace sim
