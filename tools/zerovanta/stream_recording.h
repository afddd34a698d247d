// zerovanta stream --record: the 12 inputs the host receives, written to a 48 kHz float WAV file.
// The ASIO callback only interleaves into a preallocated block and pushes it into a ring; a writer
// thread of its own does the file I/O. Frames that find the ring full are counted, never dropped
// silently.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stream_frame_ring.h"

namespace zerovanta {

class StreamRecording {
 public:
  static constexpr int kChannels = 12;

  StreamRecording();
  ~StreamRecording();
  StreamRecording(const StreamRecording &) = delete;
  StreamRecording &operator=(const StreamRecording &) = delete;

  // Creates the file and starts the writer thread; false with *error set when the file cannot be made.
  bool open(const std::string &path, std::string *error);
  // ASIO callback: one block of the 12 input buffers (frames ≤ the largest block).
  void capture(const float *const inputs[kChannels], int32_t frames);
  // Writes what is left, ends the writer thread and closes the file; false when a write failed.
  bool finish(std::string *error);

  uint64_t framesCaptured() const { return captured_.load(std::memory_order_relaxed); }
  uint64_t overrunFrames() const { return overruns_.load(std::memory_order_relaxed); }
  uint64_t framesWritten() const { return written_.load(std::memory_order_relaxed); }

 private:
  void writeLoop();

  FrameRing ring_;
  std::vector<float> block_;  // the callback's interleaving space
  SNDFILE *file_ = nullptr;
  std::thread writer_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> writeFailed_{false};
  std::atomic<uint64_t> captured_{0};
  std::atomic<uint64_t> overruns_{0};
  std::atomic<uint64_t> written_{0};
};

}  // namespace zerovanta
