// zerovanta stream --play: a 48 kHz WAV file played on the outputs. 8 channels go to outputs 1-8;
// a mono file goes to output 1 and a stereo file to outputs 1 and 2, the other outputs staying
// silent; any other rate or channel count is refused before streaming starts. A reader thread of
// its own does the file I/O and keeps a ring filled; the ASIO callback only pops a block from it.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stream_frame_ring.h"

namespace zerovanta {

class StreamPlayback {
 public:
  static constexpr int kChannels = 8;

  StreamPlayback();
  ~StreamPlayback();
  StreamPlayback(const StreamPlayback &) = delete;
  StreamPlayback &operator=(const StreamPlayback &) = delete;

  // Opens and checks the file, fills the ring and starts the reader thread; false with *error set
  // when the file cannot be read or has another rate or channel count.
  bool open(const std::string &path, std::string *error);
  // ASIO callback: one block into the 8 output buffers (frames ≤ the largest block). After the
  // file's end, and where the reader fell behind (counted), the outputs get silence.
  void render(float *const outputs[kChannels], int32_t frames);
  // Every frame of the file has been handed to the driver.
  bool done() const { return done_.load(std::memory_order_acquire); }
  // Ends the reader thread and closes the file.
  void close();

  uint64_t fileFrames() const { return fileFrames_; }
  uint64_t framesPlayed() const { return played_.load(std::memory_order_relaxed); }
  uint64_t underrunFrames() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  // Reads and widens up to the ring's free space; false at the file's end.
  bool fill();
  void readLoop();

  FrameRing ring_;
  std::vector<float> block_;   // the callback's de-interleaving space
  std::vector<float> chunk_;   // the reader's file frames, as read
  std::vector<float> widened_; // the same as 8-channel frames
  SNDFILE *file_ = nullptr;
  int fileChannels_ = 0;
  uint64_t fileFrames_ = 0;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> fileEnded_{false};
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> played_{0};
  std::atomic<uint64_t> underruns_{0};
};

}  // namespace zerovanta
