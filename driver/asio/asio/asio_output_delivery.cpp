// Output delivery behind outputReady: the host's output of the block this client processed goes
// into ring block (p + 3) mod ringBlocks of the clipped joined playback buffer, the ring the
// kernel driver plays without a copy. One client copies its samples there unchanged; several
// clients add theirs into the unclipped accumulator with a compare-exchange per pair of samples, and the
// one whose contribution completes the block's count clips the sum into the ring. The frames of
// ring block 0 that a ring-crossing OUT transfer already read from the tail area go there instead.
// Nothing here allocates, locks or calls the system.
#include <emmintrin.h>

#include <cstring>

#include "asio/asio_driver.h"

namespace {

constexpr uint32_t kFrameFloats = kPlaybackChannels;

// The ring's geometry for this client's block size, as the driver published it.
struct Ring {
  uint32_t blocks;
  uint32_t blockFrames;
  size_t blockBytes() const { return static_cast<size_t>(blockFrames) * kPlaybackFrameBytes; }
  size_t ringBytes() const { return blockBytes() * blocks; }
  // Tail bytes that fit behind the ring: a request beyond them is not honoured past the buffer.
  size_t tailCapacity() const {
    return ringBytes() >= kPlaybackRingAndTailLimitBytes ? 0 : kPlaybackRingAndTailLimitBytes - ringBytes();
  }
  bool usable() const {
    return blocks != 0 && blocks <= kMaxRingBlocks && blockFrames != 0 && ringBytes() <= kPlaybackRingAndTailLimitBytes;
  }
};

Ring ringOf(const AsioInfo *info, uint32_t blockFrames) {
  return Ring{asioinfo::readWord(info, offsetof(AsioInfo, ringBlocks)), blockFrames};
}

// The host's channel halves as sources that advance one float per frame.
struct HostSources {
  const float *channel[kAsioOutputChannels];
  void advance(uint32_t frames) {
    for (auto &source : channel) source += frames;
  }
};

// Four frames of the host's eight channels become four interleaved ring frames: two 4 x 4
// transposes in SSE registers. Channels the host did not activate keep what the ring holds (the
// mask blends the old samples back in). Only bits move: every sample arrives as the host wrote it.
void interleaveFourFrames(float *destination, const HostSources &sources, uint32_t f, const __m128 *keep) {
  for (int group = 0; group < 2; ++group) {
    __m128 c0 = _mm_loadu_ps(sources.channel[4 * group] + f);
    __m128 c1 = _mm_loadu_ps(sources.channel[4 * group + 1] + f);
    __m128 c2 = _mm_loadu_ps(sources.channel[4 * group + 2] + f);
    __m128 c3 = _mm_loadu_ps(sources.channel[4 * group + 3] + f);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    const __m128 frames[4] = {c0, c1, c2, c3};
    for (int j = 0; j < 4; ++j) {
      float *target = destination + static_cast<size_t>(j) * kFrameFloats + 4 * group;
      __m128 value = frames[j];
      if (keep != nullptr)
        value = _mm_or_ps(_mm_andnot_ps(keep[group], value), _mm_and_ps(keep[group], _mm_loadu_ps(target)));
      _mm_storeu_ps(target, value);
    }
  }
}

void copyHostFrames(float *destination, HostSources &sources, const uint8_t *active, uint32_t frames) {
  bool allActive = true;
  for (int c = 0; c < kAsioOutputChannels; ++c) allActive = allActive && active[c] != 0;
  __m128 keep[2];
  if (!allActive) {
    for (int group = 0; group < 2; ++group) {
      const __m128i bits = _mm_set_epi32(active[4 * group + 3] ? 0 : -1, active[4 * group + 2] ? 0 : -1,
                                         active[4 * group + 1] ? 0 : -1, active[4 * group] ? 0 : -1);
      keep[group] = _mm_castsi128_ps(bits);
    }
  }
  uint32_t f = 0;
  for (; f + 4 <= frames; f += 4)
    interleaveFourFrames(destination + static_cast<size_t>(f) * kFrameFloats, sources, f, allActive ? nullptr : keep);
  for (; f < frames; ++f) {
    float *frame = destination + static_cast<size_t>(f) * kFrameFloats;
    for (int c = 0; c < kAsioOutputChannels; ++c)
      if (active[c] != 0) frame[c] = sources.channel[c][f];
  }
  sources.advance(frames);
}

// Clips to [-1, 1] exactly as `x > 1 ? 1 : (x < -1 ? -1 : x)` does, NaN included: SSE's min and
// max return their second operand when the comparison fails.
void copyClippedFrames(float *destination, const float *mixed, uint32_t frames) {
  const size_t samples = static_cast<size_t>(frames) * kFrameFloats;  // a whole number of vectors
  const __m128 high = _mm_set1_ps(1.0f);
  const __m128 low = _mm_set1_ps(-1.0f);
  for (size_t i = 0; i < samples; i += 4) _mm_storeu_ps(destination + i, _mm_max_ps(low, _mm_min_ps(high, _mm_loadu_ps(mixed + i))));
}

// Adds a frame's two neighbouring channels into the shared accumulator that other processes add
// into at the same time: one compare-exchange for both floats. A channel the host did not activate
// keeps its word bit for bit.
void atomicAddFloatPair(float *target, const float *values, bool first, bool second) {
  auto *word = reinterpret_cast<volatile LONG64 *>(target);
  LONG64 seen = ReadNoFence64(word);
  for (;;) {
    float current[2];
    std::memcpy(current, &seen, sizeof current);
    if (first) current[0] += values[0];
    if (second) current[1] += values[1];
    LONG64 desired;
    std::memcpy(&desired, current, sizeof desired);
    const LONG64 found = InterlockedCompareExchange64(word, desired, seen);
    if (found == seen) return;
    seen = found;
  }
}

// Where the frames of a ring block go: the first `tailFrames` into the tail area (when a
// ring-crossing transfer read them from there), the rest to their own places in the ring block.
struct Placement {
  uint32_t tailFrames = 0;
  size_t tailByteOffset = 0;  // into the tail area
};

// Takes a new tail request when ring block 0 is written, continues one in progress otherwise, and
// leaves the tail fields as the next block needs them.
Placement placeTail(AsioInfo *info, const Ring &ring, uint32_t ringBlock, bool resetOffset) {
  Placement placement;
  bool tail = asioinfo::tailActive(info) != 0;
  if (ringBlock == 0) {
    const LONG request = asioinfo::tailRequestBytes(info);
    if (request / static_cast<LONG>(kPlaybackFrameBytes) != 0 || resetOffset) {
      // A negative or oversized request (a driver fault) is honoured only as far as the tail area
      // reaches: never past the end of the buffer.
      size_t bytes = request > 0 ? static_cast<size_t>(request) : 0;
      if (bytes > ring.tailCapacity()) bytes = ring.tailCapacity();
      asioinfo::setTailRemaining(info, static_cast<ULONG>(bytes));
      asioinfo::setTailOffset(info, 0);
      asioinfo::setTailRequestBytes(info, 0);
      tail = true;
    }
  }
  if (!tail) return placement;
  const ULONG remaining = asioinfo::tailRemaining(info);
  size_t offset = asioinfo::tailOffset(info);
  if (offset > ring.tailCapacity()) offset = ring.tailCapacity();
  uint32_t frames = remaining / kPlaybackFrameBytes;
  if (frames > ring.blockFrames) frames = ring.blockFrames;
  if (offset + static_cast<size_t>(frames) * kPlaybackFrameBytes > ring.tailCapacity())
    frames = static_cast<uint32_t>((ring.tailCapacity() - offset) / kPlaybackFrameBytes);
  placement.tailFrames = frames;
  placement.tailByteOffset = offset;
  const ULONG left = remaining - frames * kPlaybackFrameBytes;
  asioinfo::setTailRemaining(info, frames == 0 ? 0 : left);
  asioinfo::setTailOffset(info, static_cast<ULONG>(offset + static_cast<size_t>(frames) * kPlaybackFrameBytes));
  const bool more = frames != 0 && left != 0;
  asioinfo::setTailActive(info, more ? 1 : 0);
  if (!more) {
    asioinfo::setTailRemaining(info, 0);
    asioinfo::setTailOffset(info, 0);
  }
  return placement;
}

}  // namespace

void AAsio::deliverOutputBlock() {
  AsioInfo *info = fAsioInfo;
  if (info == nullptr || fPlaybackBuffers == nullptr || fSharedJoinedPlaybackBuffersClipped == nullptr) return;
  const Ring ring = ringOf(info, fBlockFrames);
  if (!ring.usable()) return;
  const uint64_t processed = fClientProcessedBlockCount;
  const uint32_t half = static_cast<uint32_t>(processed & 1);
  const uint32_t ringBlock = static_cast<uint32_t>((processed + 3) % ring.blocks);

  HostSources sources;
  for (int c = 0; c < kAsioOutputChannels; ++c)
    sources.channel[c] = fPlaybackBuffers + (2 * static_cast<size_t>(c) + half) * ring.blockFrames;

  const uint32_t clients = fBlockClients;
  if (clients <= 1) {
    auto *clipped = reinterpret_cast<float *>(fSharedJoinedPlaybackBuffersClipped);
    const Placement placement = placeTail(info, ring, ringBlock, true);
    float *tail = clipped + (ring.ringBytes() + placement.tailByteOffset) / sizeof(float);
    copyHostFrames(tail, sources, fOutputActive, placement.tailFrames);
    float *block = clipped + (ring.blockBytes() * ringBlock) / sizeof(float) +
                   static_cast<size_t>(placement.tailFrames) * kFrameFloats;
    copyHostFrames(block, sources, fOutputActive, ring.blockFrames - placement.tailFrames);
    return;
  }

  if (fSharedJoinedPlaybackBuffersUnclipped == nullptr) return;
  auto *accumulator = reinterpret_cast<float *>(fSharedJoinedPlaybackBuffersUnclipped) +
                      (ring.blockBytes() * ringBlock) / sizeof(float);
  for (uint32_t f = 0; f < ring.blockFrames; ++f) {
    for (int c = 0; c < kAsioOutputChannels; c += 2) {
      const bool first = fOutputActive[c] != 0;
      const bool second = fOutputActive[c + 1] != 0;
      if (!first && !second) continue;
      const float values[2] = {sources.channel[c][f], sources.channel[c + 1][f]};
      atomicAddFloatPair(accumulator + static_cast<size_t>(f) * kFrameFloats + c, values, first, second);
    }
  }
  // The contribution that reaches the count of streaming clients completes the block. A count
  // already past it (a client left since the block began) completes it too rather than never.
  if (asioinfo::addBlockMixCount(info, ringBlock) + 1 >= clients) finishMixedBlock(ringBlock);
}

void AAsio::contributeSilence(uint64_t processed) {
  AsioInfo *info = fAsioInfo;
  if (info == nullptr || fSharedJoinedPlaybackBuffersUnclipped == nullptr) return;
  const Ring ring = ringOf(info, fBlockFrames);
  if (!ring.usable()) return;
  const uint32_t clients = fBlockClients;
  if (clients <= 1) return;
  // Three blocks on, the driver has cleared this ring block for its next round: a count added now
  // would complete that round's mix one contribution early.
  if (asioinfo::blockCount(info) >= processed + 3) return;
  const uint32_t ringBlock = static_cast<uint32_t>((processed + 3) % ring.blocks);
  if (asioinfo::addBlockMixCount(info, ringBlock) + 1 >= clients) finishMixedBlock(ringBlock);
}

void AAsio::finishMixedBlock(uint32_t ringBlock) {
  AsioInfo *info = fAsioInfo;
  const Ring ring = ringOf(info, fBlockFrames);
  auto *clipped = reinterpret_cast<float *>(fSharedJoinedPlaybackBuffersClipped);
  float *mixed = reinterpret_cast<float *>(fSharedJoinedPlaybackBuffersUnclipped) + (ring.blockBytes() * ringBlock) / sizeof(float);
  const Placement placement = placeTail(info, ring, ringBlock, false);
  copyClippedFrames(clipped + (ring.ringBytes() + placement.tailByteOffset) / sizeof(float), mixed, placement.tailFrames);
  const size_t skip = static_cast<size_t>(placement.tailFrames) * kFrameFloats;
  copyClippedFrames(clipped + (ring.blockBytes() * ringBlock) / sizeof(float) + skip, mixed + skip,
                    ring.blockFrames - placement.tailFrames);
  std::memset(mixed, 0, ring.blockBytes());
  asioinfo::resetBlockMixCount(info, ringBlock);
}
