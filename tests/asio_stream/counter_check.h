// Frame-by-frame checks of what went through a stream: a recording of the mixer's counter signal
// (what the host received), and a played file's frames as the mixer played them.
//
// A host reads block n's input in the half of the record buffer that the driver fills again with
// block n + 2 one block later. A host thread woken later than that (the machine busy) reads some of
// block n + 2's frames in their place: those frames are counted as read late, not as lost, since
// the driver delivered every block in its place. Anything else (a frame missing, doubled, torn
// across channels or from another block) is a break.
#pragma once

#include <cstdint>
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

// A played file's frames as the mixer played them: in order, none twice. Whole blocks of the file
// may be missing, and are counted: the streaming thread drops the output of a block its host was
// two blocks late for, and at a join the output delivery may lose a block of the host already
// streaming (see the disabled join test in asio_stream_test.cpp).
//
// With `ringFrames` given (the playback ring, in frames), a late host may also cost part of a
// block: a host late by less than the two blocks that drop its output, and then held up further,
// finishes the block's mix after the mixer began playing that ring block, so the frames played
// before the mix landed are what the ring block held one lap before (nothing clears a played ring
// block unless the erase switch is on), or silence where that lap had none of this file. Those
// frames are counted as lost, and the file goes on from where the late output landed. Anything
// else (a frame from any other earlier place) is an error.
struct FileFrames {
  explicit FileFrames(long blockFrames, long ringFrames = 0) : blockFrames(blockFrames), ringFrames(ringFrames) {}
  long blockFrames;
  long ringFrames;
  long next = 0;
  long dropped = 0;  // whole blocks not played
  long lost = 0;     // frames of a block that played late output, stale or silent
  std::string error;
  void see(long frame, uint64_t mixerFrame) {
    if (frame == next) {
      ++next;
      return;
    }
    // The ring block played stale: the frame one lap before the one due. The due frame is lost.
    if (ringFrames > 0 && frame == next - ringFrames) {
      ++lost;
      ++next;
      return;
    }
    if (frame < next) {
      error = "frame " + std::to_string(frame) + " where " + std::to_string(next) + " was due, at mixer frame " +
              std::to_string(mixerFrame);
      return;
    }
    if ((frame - next) % blockFrames == 0) {
      dropped += frame - next;
    } else if (ringFrames > 0 && (frame - next) < blockFrames) {
      lost += frame - next;  // silent frames before the late output landed
    } else {
      error = "frame " + std::to_string(frame) + " where " + std::to_string(next) + " was due, at mixer frame " +
              std::to_string(mixerFrame);
      return;
    }
    next = frame + 1;
  }
};

}  // namespace streamcommand
