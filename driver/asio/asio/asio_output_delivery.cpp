// Output delivery behind outputReady: the host's output of the block this client processed goes
// into ring block (p + 3) mod ringBlocks of the clipped joined playback buffer, the ring the
// kernel driver plays without a copy. One client copies its samples there unchanged; several
// clients add theirs into the unclipped accumulator with a compare-exchange per sample, and the
// one whose contribution completes the block's count clips the sum into the ring. The frames of
// ring block 0 that a ring-crossing OUT transfer already read from the tail area go there instead.
// Nothing here allocates, locks or calls the system.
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

void copyHostFrames(float *destination, HostSources &sources, const uint8_t *active, uint32_t frames) {
  for (uint32_t f = 0; f < frames; ++f) {
    float *frame = destination + static_cast<size_t>(f) * kFrameFloats;
    for (int c = 0; c < kAsioOutputChannels; ++c)
      if (active[c] != 0) frame[c] = sources.channel[c][f];
  }
  sources.advance(frames);
}

float clipSample(float sample) { return sample > 1.0f ? 1.0f : (sample < -1.0f ? -1.0f : sample); }

void copyClippedFrames(float *destination, const float *mixed, uint32_t frames) {
  const size_t samples = static_cast<size_t>(frames) * kFrameFloats;
  for (size_t i = 0; i < samples; ++i) destination[i] = clipSample(mixed[i]);
}

// Adds into a float of the shared accumulator that other processes add into at the same time.
void atomicAddFloat(float *target, float value) {
  auto *word = reinterpret_cast<volatile LONG *>(target);
  LONG seen = ReadNoFence(word);
  for (;;) {
    float current;
    std::memcpy(&current, &seen, sizeof current);
    const float sum = current + value;
    LONG desired;
    std::memcpy(&desired, &sum, sizeof desired);
    const LONG found = InterlockedCompareExchange(word, desired, seen);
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

  const uint32_t clients = asioinfo::readWord(info, offsetof(AsioInfo, activeClientCount));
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
  for (uint32_t f = 0; f < ring.blockFrames; ++f)
    for (int c = 0; c < kAsioOutputChannels; ++c)
      if (fOutputActive[c] != 0) atomicAddFloat(accumulator + static_cast<size_t>(f) * kFrameFloats + c, sources.channel[c][f]);
  // The contribution that reaches the count of streaming clients completes the block. A count
  // already past it (a client left since the block began) completes it too rather than never.
  if (asioinfo::addBlockMixCount(info, ringBlock) + 1 >= clients) finishMixedBlock(ringBlock);
}

void AAsio::contributeSilence(uint64_t processed) {
  AsioInfo *info = fAsioInfo;
  if (info == nullptr || fSharedJoinedPlaybackBuffersUnclipped == nullptr) return;
  const Ring ring = ringOf(info, fBlockFrames);
  if (!ring.usable()) return;
  const uint32_t clients = asioinfo::readWord(info, offsetof(AsioInfo, activeClientCount));
  if (clients <= 1) return;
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
