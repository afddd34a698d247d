/*
 * Plays a WAV file through a ring. open checks the format, preloads up to a second and starts a
 * reader thread; fill widens each chunk to 8 interleaved channels; render pops one block per
 * callback and counts short blocks as underruns until the end flag is set, then as done.
 */
#include "stream_playback.h"

#include <algorithm>
#include <chrono>

#include "stream_format.h"

namespace zerovanta {
namespace {

constexpr size_t kRingFrames = kStreamRate;  // one second read ahead
constexpr size_t kReadChunkFrames = 4096;
constexpr auto kIdleWait = std::chrono::milliseconds(5);

}  // namespace

static_assert(StreamPlayback::kChannels == kStreamOutputs);

StreamPlayback::StreamPlayback()
    : ring_(kRingFrames, kChannels),
      block_(static_cast<size_t>(kLargestBlockFrames) * kChannels),
      chunk_(kReadChunkFrames * kChannels),
      widened_(kReadChunkFrames * kChannels) {}

StreamPlayback::~StreamPlayback() { close(); }

bool StreamPlayback::open(const std::string &path, std::string *error) {
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (file_ == nullptr) {
    *error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  // Only 1, 2 or 8 channels at 48000 Hz: fill copies the file's channels onto the first outputs
  // and zeroes the rest.
  if (info.samplerate != kStreamRate || (info.channels != 1 && info.channels != 2 && info.channels != kChannels)) {
    *error = path + " has " + std::to_string(info.channels) + " channels at " + std::to_string(info.samplerate) +
             " Hz; the driver plays 48000 Hz, 8 channels (or 1 or 2 on the first outputs)";
    sf_close(file_);
    file_ = nullptr;
    return false;
  }
  fileChannels_ = info.channels;
  fileFrames_ = static_cast<uint64_t>(info.frames);
  // The first second is there before the first block is asked for.
  while (ring_.writable() >= kReadChunkFrames && fill()) {
  }
  reader_ = std::thread([this] { readLoop(); });
  return true;
}

bool StreamPlayback::fill() {
  const size_t want = std::min(kReadChunkFrames, ring_.writable());
  if (want == 0) return true;
  const sf_count_t got = sf_readf_float(file_, chunk_.data(), static_cast<sf_count_t>(want));
  // Zero frames or an error marks the end; the flag stays set, so readLoop exits and render can
  // tell an end from a stall.
  if (got <= 0) {
    fileEnded_.store(true, std::memory_order_release);
    return false;
  }
  const size_t frames = static_cast<size_t>(got);
  // Only frames*8 samples are cleared: a stereo chunk of 4096 frames then sets samples 0 and 1 of
  // each 8-sample frame, leaving 2 to 7 silent.
  std::fill(widened_.begin(), widened_.begin() + static_cast<std::ptrdiff_t>(frames * kChannels), 0.0f);
  for (size_t f = 0; f < frames; ++f)
    for (int c = 0; c < fileChannels_; ++c) widened_[f * kChannels + c] = chunk_[f * fileChannels_ + c];
  ring_.push(widened_.data(), frames);  // fits: no more was read than the ring had room for
  return true;
}

void StreamPlayback::readLoop() {
  while (!stopping_.load(std::memory_order_acquire)) {
    if (fileEnded_.load(std::memory_order_acquire)) return;
    // Waits 5 ms while less than 4096 frames are free, so refills come in whole chunks; after a
    // failed fill the next pass sees the end flag and returns.
    if (ring_.writable() < kReadChunkFrames || !fill()) std::this_thread::sleep_for(kIdleWait);
  }
}

void StreamPlayback::render(float *const outputs[kChannels], int32_t frames) {
  if (frames > kLargestBlockFrames) frames = kLargestBlockFrames;
  // The end flag is read before the pop: a ring found short after the end is the end, not a stall.
  const bool ended = fileEnded_.load(std::memory_order_acquire);
  const size_t n = ring_.pop(block_.data(), static_cast<size_t>(frames));
  for (int c = 0; c < kChannels; ++c) {
    float *out = outputs[c];
    for (size_t f = 0; f < n; ++f) out[f] = block_[f * kChannels + c];
    std::fill(out + n, out + frames, 0.0f);
  }
  played_.fetch_add(n, std::memory_order_relaxed);
  // A 256-frame block that pops 100 frames pads 156 zeros: before the end these count as
  // underruns, after it they set done.
  if (n < static_cast<size_t>(frames)) {
    if (ended) {
      done_.store(true, std::memory_order_release);
    } else {
      underruns_.fetch_add(static_cast<uint64_t>(frames) - n, std::memory_order_relaxed);
    }
  }
}

void StreamPlayback::close() {
  // The flag is set before the join so readLoop leaves its loop; the file closes only once no
  // reader can touch it.
  stopping_.store(true, std::memory_order_release);
  if (reader_.joinable()) reader_.join();
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
}

}  // namespace zerovanta
