// vorflux: what becomes of a finished IN transfer. Packet by packet, the captured frames are
// accounted, copied channel by channel into the record half the coming block fills, counted
// towards the block (crossing a boundary wakes the clients), and matched by an OUT packet of the
// same frames that plays the clipped ring back to the mixer.
#include <xmmintrin.h>

#include "driver.h"

namespace {

constexpr ULONG kNominalPacketFrames = 6;  // 1/8 ms at 48 kHz
constexpr ULONG kNominalInPacketBytes = kNominalPacketFrames * kCaptureFrameBytes;    // 288
constexpr ULONG kNominalOutPacketBytes = kNominalPacketFrames * kPlaybackFrameBytes;  // 192: the same frames played
constexpr KPRIORITY kBlockSignalIncrement = 8;
constexpr UCHAR kBoostPriority = 31;  // the highest real-time priority
constexpr ULONG kOverPacketsLeft = 8;  // a boundary more than one frame before the end counts as "over"
// Erase runs two blocks ahead of the clients: at block n they write ring block n + 3, so ring block
// n + 5 holds output the mixer has already played (it plays half a ring, at least five blocks,
// behind) and that no client has written again yet.
constexpr ULONG64 kEraseBlocksAhead = 5;

// The playback bytes that go with `captureBytes` of capture: the same frames carry 8 playback
// channels for every 12 captured, 32 bytes for every 48 (rounded down for a partial frame).
constexpr ULONG playbackBytesFor(ULONG captureBytes) { return kPlaybackChannels * captureBytes / kCaptureChannels; }
static_assert(playbackBytesFor(kNominalInPacketBytes) == kNominalOutPacketBytes);

// Where the channels' record areas lie: channel c's two halves begin at first + c × stride. One
// base and one stride keep every target address in registers while samples are stored (a table
// of twelve pointers is read again after each store, which may alias it).
struct ChannelTargets {
  PUCHAR first;
  SIZE_T stride;
};

// One IN transfer in processing, carried from packet to packet.
struct InTransferPass {
  DeviceContext *ctx;
  _URB_ISOCH_TRANSFER &in;
  _URB_ISOCH_TRANSFER &out;
  ULONG packets = 0;
  bool advance = false;   // frames count towards the block
  bool fillOut = false;   // the slot's OUT transfer is built from this one
  bool record = false;    // frames are copied into the record buffer (not while draining)
  bool loopback = false;  // the OUT transfer plays the captured channels 1 to 8
  PUCHAR inBuffer = nullptr;
  PUCHAR outBuffer = nullptr;
  ChannelTargets channels = {};
  ULONG recordOffset = 0;  // byte position in each channel's two record halves
  ULONG64 playOffset = 0;  // byte position in the clipped ring that plays with the next frame
  ULONG outBytes = 0;      // OUT transfer length so far
  ULONG64 inBytes = 0;     // capture bytes taken so far
  bool emptyPacket = false;    // a packet delivered nothing: the transfer carries made-up frames
  bool crossed = false;        // a block boundary was crossed
};

// The usable sizes of one IN packet and of the OUT packet that goes with it.
struct PacketBytes {
  ULONG received;
  ULONG played;
};

// Step 1: the packet's usable capture bytes and the playback bytes that match them. An empty or
// overlong packet counts as 6 frames, so the timing does not shift; a partial frame is dropped.
PacketBytes accountPacket(InTransferPass &pass, ULONG packet) {
  DeviceContext *ctx = pass.ctx;
  PacketBytes bytes = {pass.in.IsoPacket[packet].Length, 0};
  bytes.played = playbackBytesFor(bytes.received);
  if (bytes.received == 0) {
    bytes = {kNominalInPacketBytes, kNominalOutPacketBytes};
    pass.emptyPacket = true;
    setGenericFlag(ctx, GenericFlag::inPacketEmpty);
  } else if (bytes.received > kInPacketBytes) {
    bytes = {kNominalInPacketBytes, kNominalOutPacketBytes};
    setGenericFlag(ctx, GenericFlag::inPacketTooLong);
  }
  recordHistory(ctx, StatsWord::uframeSamplesIndex, bytes.received / kCaptureFrameBytes);
  if (bytes.received % kCaptureFrameBytes != 0) {
    setGenericFlag(ctx, GenericFlag::inPacketNotWholeFrames);
    bytes.received -= bytes.received % kCaptureFrameBytes;
    bytes.played -= bytes.played % kPlaybackFrameBytes;
  }
  return bytes;
}

// Step 2: the OUT packet that plays the same frames. In loopback, channels 1 to 8 of each frame
// move down inside the IN buffer, never past their source, to where the OUT transfer reads them.
void fillOutPacket(InTransferPass &pass, ULONG packet, const UCHAR *data, const PacketBytes &bytes) {
  if (pass.loopback) {
    for (ULONG j = 0; j < bytes.received / kCaptureFrameBytes; ++j) {
      RtlMoveMemory(pass.outBuffer + pass.outBytes + kPlaybackFrameBytes * j, data + kCaptureFrameBytes * j,
                    kPlaybackFrameBytes);
    }
  }
  pass.out.IsoPacket[packet].Offset = pass.outBytes;
  pass.out.IsoPacket[packet].Length = bytes.played;
}

// Step 3, the transpose behind it: frames of 12 interleaved channels become runs of 4, 2 or 1
// samples per channel. Four frames are three 4 x 4 blocks (channels 0-3, 4-7, 8-11), each turned
// with four unpacks and four moves in SSE registers (which x64 kernel code may use freely); two
// frames take the unpacks alone. Only bits move, so every sample arrives exactly as captured.
// `target` is channel 0's byte at the frames' position; channel c's is c strides further.
inline void transposeFourFrames(const UCHAR *source, PUCHAR target, SIZE_T stride) {
  for (ULONG group = 0; group < kCaptureChannels / 4; ++group) {
    const UCHAR *column = source + 16 * group;
    __m128 f0 = _mm_loadu_ps(reinterpret_cast<const float *>(column));
    __m128 f1 = _mm_loadu_ps(reinterpret_cast<const float *>(column + kCaptureFrameBytes));
    __m128 f2 = _mm_loadu_ps(reinterpret_cast<const float *>(column + 2 * kCaptureFrameBytes));
    __m128 f3 = _mm_loadu_ps(reinterpret_cast<const float *>(column + 3 * kCaptureFrameBytes));
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
    PUCHAR channel = target + 4 * group * stride;
    _mm_storeu_ps(reinterpret_cast<float *>(channel), f0);
    _mm_storeu_ps(reinterpret_cast<float *>(channel + stride), f1);
    _mm_storeu_ps(reinterpret_cast<float *>(channel + 2 * stride), f2);
    _mm_storeu_ps(reinterpret_cast<float *>(channel + 3 * stride), f3);
  }
}

inline void transposeTwoFrames(const UCHAR *source, PUCHAR target, SIZE_T stride) {
  for (ULONG group = 0; group < kCaptureChannels / 4; ++group) {
    const UCHAR *column = source + 16 * group;
    const __m128 f0 = _mm_loadu_ps(reinterpret_cast<const float *>(column));
    const __m128 f1 = _mm_loadu_ps(reinterpret_cast<const float *>(column + kCaptureFrameBytes));
    const __m128 low = _mm_unpacklo_ps(f0, f1);   // channel 0 of both frames, then channel 1
    const __m128 high = _mm_unpackhi_ps(f0, f1);  // channels 2 and 3
    PUCHAR channel = target + 4 * group * stride;
    _mm_storel_pi(reinterpret_cast<__m64 *>(channel), low);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(channel + stride), low);
    _mm_storel_pi(reinterpret_cast<__m64 *>(channel + 2 * stride), high);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(channel + 3 * stride), high);
  }
}

// A nominal packet's six frames: a 4 x 4 block and the two frames after it, 24 bytes for every
// channel.
inline void transposeSixFrames(const UCHAR *source, PUCHAR target, SIZE_T stride) {
  transposeFourFrames(source, target, stride);
  transposeTwoFrames(source + 4 * kCaptureFrameBytes, target + 4 * kSampleBytes, stride);
}

inline void copyOneFrame(const UCHAR *source, PUCHAR target, SIZE_T stride) {
  for (ULONG c = 0; c < kCaptureChannels; ++c) RtlCopyMemory(target + c * stride, source + kSampleBytes * c, kSampleBytes);
}

// Step 3: copies `frames` interleaved capture frames into the channels' halves from byte `position`
// of each channel's two-block area, wrapping at its end. Returns the new position.
ULONG deinterleave(const ChannelTargets &channels, const UCHAR *source, ULONG frames, ULONG position) {
  const SIZE_T stride = channels.stride;
  if (frames == kNominalPacketFrames && position + kNominalPacketFrames * kSampleBytes < stride) {
    transposeSixFrames(source, channels.first + position, stride);
    return position + kNominalPacketFrames * kSampleBytes;
  }
  while (frames != 0) {
    ULONG run = static_cast<ULONG>((stride - position) / kSampleBytes);
    if (run > frames) run = frames;
    PUCHAR target = channels.first + position;
    ULONG f = 0;
    for (; f + 4 <= run; f += 4) transposeFourFrames(source + kCaptureFrameBytes * f, target + kSampleBytes * f, stride);
    if (f + 2 <= run) {
      transposeTwoFrames(source + kCaptureFrameBytes * f, target + kSampleBytes * f, stride);
      f += 2;
    }
    if (f < run) copyOneFrame(source + kCaptureFrameBytes * f, target + kSampleBytes * f, stride);
    source += run * kCaptureFrameBytes;
    frames -= run;
    position += kSampleBytes * run;
    if (position >= stride) position = 0;
  }
  return position;
}

// Clients wake at each boundary; a client whose registered thread keeps meeting its deadline has
// that thread raised to the top real-time priority for the next block. The boundary's time is
// published before the first signal: a client woken early in the round (on the other processor,
// while later clients are still being signalled) must read this block's time, not the last one's,
// or its deadline and its measured wake-up are a whole block off.
void wakeClientsAtBoundary(DeviceContext *ctx) {
  ClientTable &clients = ctx->clients;
  if (clients.count == 0) return;
  AsioInfo *info = ctx->info;
  const ULONG64 now = KeQueryInterruptTime();
  asioinfo::setLastBlockTime(info, now);
  const bool boost = asioinfo::readByte(info, offsetof(AsioInfo, disablePriorityBoost)) == 0;
  for (ULONG j = 0; j < clients.count; ++j) {
    ClientEntry &entry = clients.entries[j];
    if (boost && entry.priorityByte != nullptr && entry.deadlineSlot < kClientSlots &&
        now < asioinfo::clientDeadline(info, entry.deadlineSlot)) {
      WriteNoFence8(reinterpret_cast<volatile CHAR *>(entry.priorityByte), static_cast<CHAR>(kBoostPriority));
    }
    if (entry.bufferReadyEvent != nullptr) KeSetEvent(entry.bufferReadyEvent, kBlockSignalIncrement, FALSE);
  }
}

// Clears the ring block furthest from both the clients and the mixer (the last ring block takes
// the tail area with it), never past the end of the clipped buffer.
void eraseAheadOfClients(DeviceContext *ctx, ULONG64 count) {
  const StreamState &stream = ctx->stream;
  const ULONG k = static_cast<ULONG>((count + kEraseBlocksAhead) % stream.ringBlocks);
  const SIZE_T blockBytes = static_cast<SIZE_T>(stream.blockFrames) * kPlaybackFrameBytes;
  const SIZE_T start = k * blockBytes;
  SIZE_T bytes = k == stream.ringBlocks - 1 ? 2 * blockBytes : blockBytes;
  // With the largest blocks the ring and a whole block of tail pass the buffer's end.
  if (start < kJoinedPlaybackBufferBytes) {
    if (bytes > kJoinedPlaybackBufferBytes - start) bytes = kJoinedPlaybackBufferBytes - start;
    RtlZeroMemory(ctx->buffers.clipped + start, bytes);
  }
}

// Ring block k was mixed at count k - 3 and has been played by count k: its mix count and its
// accumulator start again from nothing. A block whose mix never completed (a client killed between
// its boundary and its delivery) would otherwise keep the parts added so far and add them to the
// same ring block's mix one ring later.
void clearMixOfPlayedBlock(DeviceContext *ctx, ULONG ringBlock) {
  asioinfo::clearBlockMixCount(ctx->info, ringBlock);
  const SIZE_T blockBytes = static_cast<SIZE_T>(ctx->stream.blockFrames) * kPlaybackFrameBytes;
  const SIZE_T start = ringBlock * blockBytes;
  if (ctx->buffers.unclipped != nullptr && start + blockBytes <= kJoinedPlaybackBufferBytes)
    RtlZeroMemory(ctx->buffers.unclipped + start, blockBytes);
}

// Step 4 (at a block boundary): the block is complete. Slips move into the statistics, the mix
// count of the block clients write next starts at 0, the count moves on and the clients wake.
void crossBlockBoundary(InTransferPass &pass, ULONG packetsLeft) {
  DeviceContext *ctx = pass.ctx;
  AsioInfo *info = ctx->info;
  if (pass.crossed) setGenericFlag(ctx, GenericFlag::severalBlockBoundariesInOneRead);
  pass.crossed = true;
  ctx->stream.framesIntoBlock -= ctx->stream.blockFrames;
  statsAdd(ctx, StatsWord::userSlips, static_cast<ULONG>(asioinfo::takeUserSlips(info)));
  if (!ctx->stream.smallBlockMode && packetsLeft > kOverPacketsLeft) statsAdd(ctx, StatsWord::kernOver);

  const ULONG64 count = asioinfo::blockCount(info);
  if (asioinfo::readByte(info, offsetof(AsioInfo, eraseBuffers)) != 0) eraseAheadOfClients(ctx, count);
  clearMixOfPlayedBlock(ctx, static_cast<ULONG>((count + 1) % ctx->stream.ringBlocks));
  // The clients counted for the coming block, published before they learn of it: a client that
  // joined or left since the last boundary changes the mix from this block on, for every client.
  asioinfo::writeWord(info, offsetof(AsioInfo, activeClientCount), countStreamingClients(ctx));
  asioinfo::setBlockCount(info, count + 1);
  wakeClientsAtBoundary(ctx);
}

// Step 5, after the last packet: the OUT transfer's buffer, length and start frame; a transfer that
// reads on into the tail area asks the client that writes ring block 0 next to put the first bytes
// of its output there.
void finishOutTransfer(InTransferPass &pass, ULONG64 ringBytes) {
  DeviceContext *ctx = pass.ctx;
  pass.out.TransferBuffer = pass.outBuffer;
  pass.out.TransferBufferLength = pass.outBytes;
  pass.out.StartFrame = pass.in.StartFrame + ctx->stream.outputDelayMs + ctx->stream.extraOutputFrames;
  if (pass.advance && pass.playOffset >= ringBytes) {
    if (asioinfo::tailRequestBytes(ctx->info) != 0) setGenericFlag(ctx, GenericFlag::tailRequestOverwritten);
    asioinfo::setTailRequestBytes(ctx->info, static_cast<LONG>(pass.playOffset - ringBytes));
  }
}

}  // namespace

_Use_decl_annotations_
bool processInTransfer(DeviceContext *ctx, ULONG slot, bool advance, bool fillOut) {
  StreamState &stream = ctx->stream;
  AsioInfo *info = ctx->info;
  const ULONG blockBytes = stream.blockBytes;
  // The ring holds interleaved playback frames: a block of one channel's bytes times 8 channels.
  const ULONG64 ringBytes = static_cast<ULONG64>(blockBytes) * stream.ringBlocks * kPlaybackChannels;
  const ULONG64 count = asioinfo::blockCount(info);
  const ULONG intoBlock = stream.framesIntoBlock;

  stream.consecutiveInFailures = 0;
  if (blockBytes == 0 || ringBytes == 0) return false;

  InTransferPass pass = {ctx, inUrb(ctx, slot), outUrb(ctx, slot)};
  pass.packets = pass.in.NumberOfPackets;
  pass.advance = advance;
  pass.fillOut = fillOut;
  // Frame t of the coming block goes to half (n + 1) & 1, and plays with ring frame
  // (n + 1) × blockFrames + t + outputOffsetFrames.
  pass.recordOffset =
      static_cast<ULONG>((blockBytes * ((count - 1) & 1) + kSampleBytes * static_cast<ULONG64>(intoBlock)) %
                         (2ull * blockBytes));
  pass.playOffset = (kPlaybackChannels * (static_cast<ULONG64>(blockBytes) * ((count + 1) % stream.ringBlocks) +
                                          kSampleBytes * static_cast<ULONG64>(intoBlock)) +
                     stream.outputOffsetBytes) %
                    ringBytes;
  if (stream.needsReset || stream.outputOffsetBytes >= ringBytes) stream.needsReset = TRUE;
  pass.record = !stream.needsReset;
  pass.channels = {ctx->buffers.record, 2 * static_cast<SIZE_T>(blockBytes)};
  pass.loopback = asioinfo::readByte(info, offsetof(AsioInfo, kernelLoopback)) != 0;
  pass.inBuffer = inTransferBuffer(ctx, slot);
  pass.outBuffer = pass.loopback ? pass.inBuffer : ctx->buffers.clipped + pass.playOffset;

  for (ULONG i = 0; i < pass.packets; ++i) {
    const PUCHAR data = pass.inBuffer + kInPacketBytes * i;
    const PacketBytes bytes = accountPacket(pass, i);
    const ULONG frames = bytes.received / kCaptureFrameBytes;
    // The record copy comes first: in loopback the OUT packet is built inside the same buffer and
    // overwrites the packet's own frames as it moves channels 1 to 8 down.
    if (pass.record) {
      pass.recordOffset = deinterleave(pass.channels, data, frames, pass.recordOffset);
    } else {
      pass.recordOffset = static_cast<ULONG>((pass.recordOffset + kSampleBytes * static_cast<ULONG64>(frames)) %
                                             (2ull * blockBytes));
    }
    if (fillOut) fillOutPacket(pass, i, data, bytes);
    pass.outBytes += bytes.played;
    pass.playOffset += bytes.played;
    pass.inBytes += bytes.received;
    if (advance) {
      stream.framesIntoBlock += frames;
      while (stream.framesIntoBlock >= stream.blockFrames) crossBlockBoundary(pass, pass.packets - i);
    }
  }

  if (fillOut) finishOutTransfer(pass, ringBytes);
  recordInTransfer(ctx, pass.packets, static_cast<ULONG>(pass.inBytes / kCaptureFrameBytes), pass.emptyPacket,
                   pass.crossed);
  return pass.crossed;
}
