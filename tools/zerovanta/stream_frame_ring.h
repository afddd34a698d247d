// A single-producer, single-consumer ring of interleaved float frames between the ASIO callback
// and a file thread. All memory is taken at construction; push and pop only copy and publish an
// index, so the callback side never allocates, locks or waits.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zerovanta {

class FrameRing {
 public:
  FrameRing(size_t capacityFrames, size_t channels)
      : channels_(channels), capacity_(capacityFrames), samples_(capacityFrames * channels) {}

  size_t channels() const { return channels_; }
  size_t capacity() const { return capacity_; }
  // Frames waiting to be popped (exact for the consumer, a lower bound for the producer's view).
  size_t readable() const {
    return static_cast<size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
  }
  size_t writable() const { return capacity_ - readable(); }

  // Producer: copies up to `count` frames in, returns how many fitted.
  size_t push(const float *frames, size_t count) {
    const uint64_t written = written_.load(std::memory_order_relaxed);
    const size_t room = capacity_ - static_cast<size_t>(written - read_.load(std::memory_order_acquire));
    const size_t n = std::min(count, room);
    forEachPiece(written, n, [&](float *ring, size_t offset, size_t pieceFrames) {
      std::copy_n(frames + offset * channels_, pieceFrames * channels_, ring);
    });
    written_.store(written + n, std::memory_order_release);
    return n;
  }

  // Consumer: copies up to `count` frames out, returns how many there were.
  size_t pop(float *frames, size_t count) {
    const uint64_t read = read_.load(std::memory_order_relaxed);
    const size_t n = std::min(count, static_cast<size_t>(written_.load(std::memory_order_acquire) - read));
    forEachPiece(read, n, [&](const float *ring, size_t offset, size_t pieceFrames) {
      std::copy_n(ring, pieceFrames * channels_, frames + offset * channels_);
    });
    read_.store(read + n, std::memory_order_release);
    return n;
  }

 private:
  // The ring's part of n frames from frame `position` on: at most two pieces around its end.
  template <typename Copy>
  void forEachPiece(uint64_t position, size_t n, Copy copy) {
    const size_t start = static_cast<size_t>(position % capacity_);
    const size_t first = std::min(n, capacity_ - start);
    copy(samples_.data() + start * channels_, 0, first);
    if (n > first) copy(samples_.data(), first, n - first);
  }

  const size_t channels_;
  const size_t capacity_;
  std::vector<float> samples_;
  alignas(64) std::atomic<uint64_t> written_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
};

}  // namespace zerovanta
