/*
 * Records the 12 inputs. open creates a 48 kHz float WAV and starts a writer thread, capture
 * interleaves each callback block into the ring, and writeLoop drains it in 4096-frame chunks;
 * finish stops, drains and closes the file, reporting a failed write or close.
 */
#include "stream_recording.h"

#include <chrono>

#include "stream_format.h"

namespace zerovanta {
namespace {

constexpr size_t kRingFrames = 2 * kStreamRate;  // two seconds of slack for a slow disk
constexpr size_t kWriteChunkFrames = 4096;
constexpr auto kIdleWait = std::chrono::milliseconds(5);

}  // namespace

static_assert(StreamRecording::kChannels == kStreamInputs);

StreamRecording::StreamRecording()
    : ring_(kRingFrames, kChannels), block_(static_cast<size_t>(kLargestBlockFrames) * kChannels) {}

StreamRecording::~StreamRecording() {
  std::string ignored;
  finish(&ignored);
}

bool StreamRecording::open(const std::string &path, std::string *error) {
  SF_INFO info{};
  info.samplerate = kStreamRate;
  info.channels = kChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) {
    *error = "cannot create " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  writer_ = std::thread([this] { writeLoop(); });
  return true;
}

void StreamRecording::capture(const float *const inputs[kChannels], int32_t frames) {
  // Blocks that arrive with no open file are ignored.
  if (file_ == nullptr || frames <= 0) return;
  if (frames > kLargestBlockFrames) frames = kLargestBlockFrames;
  float *out = block_.data();
  for (int32_t f = 0; f < frames; ++f)
    for (int c = 0; c < kChannels; ++c) *out++ = inputs[c][f];
  const size_t pushed = ring_.push(block_.data(), static_cast<size_t>(frames));
  // Every offered frame counts as captured: a 512-frame block with room for 300 adds 212 to the
  // overruns.
  captured_.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
  if (pushed < static_cast<size_t>(frames))
    overruns_.fetch_add(static_cast<uint64_t>(frames) - pushed, std::memory_order_relaxed);
}

void StreamRecording::writeLoop() {
  std::vector<float> chunk(kWriteChunkFrames * kChannels);
  for (;;) {
    // Read before draining, so a stop set during this pass still gets one full drain before
    // returning.
    const bool last = stopping_.load(std::memory_order_acquire);
    size_t n = 0;
    while ((n = ring_.pop(chunk.data(), kWriteChunkFrames)) != 0) {
      // A short write only sets the flag; draining goes on so the ring keeps emptying.
      if (sf_writef_float(file_, chunk.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
        writeFailed_.store(true);
      written_.fetch_add(n, std::memory_order_relaxed);
    }
    // The stop flag was seen before the ring was emptied: everything captured is in the file.
    if (last) return;
    std::this_thread::sleep_for(kIdleWait);
  }
}

bool StreamRecording::finish(std::string *error) {
  // Never opened or already finished: the destructor's call after an explicit finish does nothing.
  if (file_ == nullptr) return true;
  stopping_.store(true, std::memory_order_release);
  if (writer_.joinable()) writer_.join();
  sf_write_sync(file_);
  const bool closed = sf_close(file_) == 0;
  file_ = nullptr;
  if (writeFailed_.load() || !closed) {
    *error = "writing the recording failed";
    return false;
  }
  return true;
}

}  // namespace zerovanta
