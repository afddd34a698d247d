// Output delivery behind outputReady: the host's output of the block this client processed goes
// into ring block (p + 3) mod ringBlocks of the clipped joined playback buffer, the ring the
// kernel driver plays without a copy. One client copies its samples there unchanged; several
// clients add theirs into the unclipped accumulator with a compare-exchange per pair of samples, and the
// one whose contribution completes the block's count clips the sum into the ring. The frames of
// ring block 0 that a ring-crossing OUT transfer already read from the tail area go there instead.
// Nothing here allocates, locks or calls the system.
#include <immintrin.h>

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

// The host's channel halves of this block: channel c's samples begin at first + c × stride. One
// base and one stride keep every source address in registers while samples are stored.
struct HostSources {
  const float *first;
  size_t stride;
};

#if defined(__GNUC__)
#define DELIVERY_TARGET_AVX __attribute__((target("avx")))
#else
#define DELIVERY_TARGET_AVX
#endif

// Whether this processor and the system let the AVX copy run: asked once, when the DLL loads, so
// no streaming thread takes the first-use path of a local static.
const bool gAvxAvailable = IsProcessorFeaturePresent(PF_AVX_INSTRUCTIONS_AVAILABLE) != FALSE;

// The value to store at `target`: `value`, or with `keep` given, the ring's old samples where its
// bits are set (channels the host did not activate).
inline __m128 keepMasked(__m128 value, const float *target, const __m128 *keep) {
  return keep == nullptr ? value : _mm_or_ps(_mm_andnot_ps(*keep, value), _mm_and_ps(*keep, _mm_loadu_ps(target)));
}

// Four frames of the host's eight channels become four interleaved ring frames: two 4 x 4
// transposes in SSE registers. Channels the host did not activate keep what the ring holds (the
// mask blends the old samples back in). Only bits move: every sample arrives as the host wrote it.
inline void interleaveFourFramesSse(float *destination, const float *source, size_t stride, const __m128 *keep) {
  for (int group = 0; group < 2; ++group) {
    const float *channels = source + 4 * group * stride;
    __m128 c0 = _mm_loadu_ps(channels);
    __m128 c1 = _mm_loadu_ps(channels + stride);
    __m128 c2 = _mm_loadu_ps(channels + 2 * stride);
    __m128 c3 = _mm_loadu_ps(channels + 3 * stride);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    float *target = destination + 4 * group;
    const __m128 *groupKeep = keep == nullptr ? nullptr : keep + group;
    _mm_storeu_ps(target, keepMasked(c0, target, groupKeep));
    _mm_storeu_ps(target + kFrameFloats, keepMasked(c1, target + kFrameFloats, groupKeep));
    _mm_storeu_ps(target + 2 * kFrameFloats, keepMasked(c2, target + 2 * kFrameFloats, groupKeep));
    _mm_storeu_ps(target + 3 * kFrameFloats, keepMasked(c3, target + 3 * kFrameFloats, groupKeep));
  }
}

// The same with AVX: channels c and c + 4 share a register (its upper half loaded straight from
// memory), so one in-lane 4 x 4 transpose turns four frames of all eight channels into four whole
// ring frames, half the shuffles of the SSE form. `keep`, when given, marks the channels whose
// ring samples stay. interleaveFramesAvx returns the frames copied (whole groups of four).
DELIVERY_TARGET_AVX inline void putFourRingFramesAvx(float *target, const float *s, size_t stride,
                                                     const __m256 *keep) {
  const __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s)), _mm_loadu_ps(s + 4 * stride), 1);
  const __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s + stride)), _mm_loadu_ps(s + 5 * stride), 1);
  const __m256 r2 =
      _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s + 2 * stride)), _mm_loadu_ps(s + 6 * stride), 1);
  const __m256 r3 =
      _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s + 3 * stride)), _mm_loadu_ps(s + 7 * stride), 1);
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1);  // frames 0 and 1 of channels 0, 1 (4, 5 above)
  const __m256 t1 = _mm256_unpackhi_ps(r0, r1);  // frames 2 and 3 of the same
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3);  // frames 0 and 1 of channels 2, 3 (6, 7 above)
  const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
  __m256 f0 = _mm256_shuffle_ps(t0, t2, 0x44);
  __m256 f1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  __m256 f2 = _mm256_shuffle_ps(t1, t3, 0x44);
  __m256 f3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  if (keep != nullptr) {
    f0 = _mm256_blendv_ps(f0, _mm256_loadu_ps(target), *keep);
    f1 = _mm256_blendv_ps(f1, _mm256_loadu_ps(target + kFrameFloats), *keep);
    f2 = _mm256_blendv_ps(f2, _mm256_loadu_ps(target + 2 * kFrameFloats), *keep);
    f3 = _mm256_blendv_ps(f3, _mm256_loadu_ps(target + 3 * kFrameFloats), *keep);
  }
  _mm256_storeu_ps(target, f0);
  _mm256_storeu_ps(target + kFrameFloats, f1);
  _mm256_storeu_ps(target + 2 * kFrameFloats, f2);
  _mm256_storeu_ps(target + 3 * kFrameFloats, f3);
}

DELIVERY_TARGET_AVX uint32_t interleaveFramesAvx(float *destination, const float *source, size_t stride,
                                                 uint32_t frames, const uint8_t *active, bool allActive) {
  uint32_t f = 0;
  if (allActive) {
    for (; f + 4 <= frames; f += 4)
      putFourRingFramesAvx(destination + static_cast<size_t>(f) * kFrameFloats, source + f, stride, nullptr);
    return f;
  }
  const __m256 keep = _mm256_castsi256_ps(_mm256_set_epi32(
      active[7] ? 0 : -1, active[6] ? 0 : -1, active[5] ? 0 : -1, active[4] ? 0 : -1, active[3] ? 0 : -1,
      active[2] ? 0 : -1, active[1] ? 0 : -1, active[0] ? 0 : -1));
  for (; f + 4 <= frames; f += 4)
    putFourRingFramesAvx(destination + static_cast<size_t>(f) * kFrameFloats, source + f, stride, &keep);
  return f;
}

void copyHostFrames(float *destination, HostSources &sources, const uint8_t *active, uint32_t frames) {
  bool allActive = true;
  for (int c = 0; c < kAsioOutputChannels; ++c) allActive = allActive && active[c] != 0;
  const float *source = sources.first;
  const size_t stride = sources.stride;
  uint32_t f = 0;
  if (gAvxAvailable) {
    f = interleaveFramesAvx(destination, source, stride, frames, active, allActive);
  } else {
    __m128 keep[2];
    if (!allActive) {
      for (int group = 0; group < 2; ++group) {
        const __m128i bits = _mm_set_epi32(active[4 * group + 3] ? 0 : -1, active[4 * group + 2] ? 0 : -1,
                                           active[4 * group + 1] ? 0 : -1, active[4 * group] ? 0 : -1);
        keep[group] = _mm_castsi128_ps(bits);
      }
    }
    if (allActive) {
      for (; f + 4 <= frames; f += 4)
        interleaveFourFramesSse(destination + static_cast<size_t>(f) * kFrameFloats, source + f, stride, nullptr);
    } else {
      for (; f + 4 <= frames; f += 4)
        interleaveFourFramesSse(destination + static_cast<size_t>(f) * kFrameFloats, source + f, stride, keep);
    }
  }
  for (; f < frames; ++f) {
    float *frame = destination + static_cast<size_t>(f) * kFrameFloats;
    for (int c = 0; c < kAsioOutputChannels; ++c)
      if (active[c] != 0) frame[c] = source[c * stride + f];
  }
  sources.first += frames;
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

  // Each channel's two halves lie one after the other: channel c's half h at (2c + h) blocks.
  HostSources sources{fPlaybackBuffers + static_cast<size_t>(half) * ring.blockFrames, 2 * static_cast<size_t>(ring.blockFrames)};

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
      const float *source = sources.first + c * sources.stride + f;
      const float values[2] = {source[0], source[sources.stride]};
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
