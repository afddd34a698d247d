// The check of a recording of the mixer's counter signal: what the host received, frame by frame.
//
// A host reads block n's input in the half of the record buffer that the driver fills again with
// block n + 2 one block later. A host thread woken later than that (the machine busy) reads some of
// block n + 2's frames in their place: those frames are counted as read late, not as lost, since
// the driver delivered every block in its place. Anything else (a frame missing, doubled, torn
// across channels or from another block) is a break.
#pragma once

#include <optional>
#include <string>

#include "sim/audio_endpoints.h"
#include "wav_files.h"

namespace streamcommand {

inline constexpr uint32_t kCounterPeriod = sim::kCounterPeriodFrames;

struct CounterCheck {
  std::string firstBreak;  // "" when there is none
  size_t lateFrames = 0;
};

inline CounterCheck checkCounter(const WavContent &wav, uint32_t blockFrames) {
  CounterCheck check;
  std::optional<uint32_t> first;
  for (size_t f = 0; f < wav.frames(); ++f) {
    uint32_t position = 0;
    for (int c = 0; c < wav.channels; ++c) {
      const std::optional<sim::CounterValue> value = sim::decodeCounterSample(wav.at(f, c));
      if (!value || value->channel != static_cast<uint32_t>(c)) {
        check.firstBreak = "frame " + std::to_string(f) + " channel " + std::to_string(c) + " is not the counter";
        return check;
      }
      if (c == 0) position = value->position;
      if (value->position != position) {
        check.firstBreak = "frame " + std::to_string(f) + " is torn across channels";
        return check;
      }
    }
    if (!first) first = position;
    const uint32_t expected = static_cast<uint32_t>((*first + f) % kCounterPeriod);
    if (position == (expected + 2 * blockFrames) % kCounterPeriod) {
      ++check.lateFrames;
    } else if (position != expected) {
      check.firstBreak = "frame " + std::to_string(f) + " holds position " + std::to_string(position) + " instead of " +
                         std::to_string(expected);
      return check;
    }
  }
  return check;
}

}  // namespace streamcommand
