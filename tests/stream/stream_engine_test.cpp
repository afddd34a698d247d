// The isochronous stream engine in virtual time: transfer sizing, block boundaries, the record
// buffer, faulty packets, the OUT side (ring, tail area, loopback) and failure counting.
#include <algorithm>
#include <cstring>

#include "kmsim/clock.h"
#include "kmsim/host.h"
#include "stream_fixture.h"

namespace streamtest {
namespace {

std::vector<uint32_t> history(const AsioInfo &info, uint32_t indexWord) {
  std::vector<uint32_t> entries;
  for (uint32_t i = 0; i < kStatsHistoryLength; ++i) entries.push_back(+info.stats[indexWord + 1 + i]);
  return entries;
}

using StreamEngine = StreamFixture;

TEST_F(StreamEngine, FromRestTransfersEndAtBlockBoundariesOnePerCompletion) {
  startStreaming(256);
  // One pass from rest: 6, 5, 6 and 5 ms, each reaching the end of the next block.
  EXPECT_EQ(ctx().stream.pendingReads, 4u);
  EXPECT_EQ(ctx().stream.framesInFlight, 22u);
  const std::vector<uint32_t> first = history(info(), StatsWord::usbRdFramesIndex);
  EXPECT_EQ(std::vector<uint32_t>(first.begin(), first.begin() + 4), (std::vector<uint32_t>{6, 5, 6, 5}));

  constexpr int kCompletions = 60;
  for (int i = 0; i < kCompletions; ++i) {
    ASSERT_EQ(nextCompletion(), 1u) << "completion " << i;
    // Each completion starts exactly one transfer in its place.
    ASSERT_EQ(ctx().stream.pendingReads, 4u);
    const uint32_t frames = ctx().stream.framesInFlight;
    ASSERT_TRUE(frames == 21u || frames == 22u || frames == 23u) << frames;
  }
  EXPECT_EQ(blockCount(), static_cast<uint64_t>(kCompletions));
  EXPECT_EQ(stat(StatsWord::kernUnder), 0u);
  // About one completion in three reaches its boundary more than 8 packets before its end.
  EXPECT_GE(stat(StatsWord::kernOver), kCompletions / 3 - 3u);
  EXPECT_LE(stat(StatsWord::kernOver), kCompletions / 3 + 3u);
  EXPECT_EQ(stat(StatsWord::readsFailed), 0u);
  EXPECT_EQ(stat(StatsWord::estSampleRate), kSampleRate);
  // No client clears tailRequestBytes here, so only "tail request overwritten" may join the flag
  // that the default offset of half a ring always sets.
  EXPECT_EQ(stat(StatsWord::genericFlags) & ~(GenericFlag::outputOffsetTooLarge | GenericFlag::tailRequestOverwritten),
            0u);
  // Every OUT transfer completed as the IN side produced it.
  EXPECT_GE(stat(StatsWord::writesOk), static_cast<uint32_t>(kCompletions) - 8);
  EXPECT_EQ(stat(StatsWord::writesFailed), 0u);
  EXPECT_EQ(stat(StatsWord::writeBadPackets), 0u);
}

// Every block's record half holds consecutive counter frames that continue the previous block's,
// in every channel: nothing lost, doubled or shifted, and frames captured while the count is n
// land in half (n + 1) & 1. With loopback on, the captured channels 1 to 8 also go back to the
// device from the same transfer buffer; the record must not notice.
class RecordHalves : public StreamEngine, public testing::WithParamInterface<bool> {};

TEST_P(RecordHalves, HoldEveryCapturedFrameOnce) {
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  info().kernelLoopback = GetParam() ? 1 : 0;
  startStreaming(96);
  int64_t expectedStart = -1;
  for (int block = 0; block < 40; ++block) {
    const uint64_t count = blockCount();
    ASSERT_TRUE(advanceUntil([&] { return blockCount() != count; }, 200));
    const uint64_t n = blockCount();
    ASSERT_EQ(n, count + 1);
    const int64_t start = counterPosition(recordHalf(0, n & 1)[0], 0);
    ASSERT_GE(start, 0);
    if (expectedStart >= 0) {
      ASSERT_EQ(start, expectedStart) << "block " << n;
    }
    for (uint32_t c = 0; c < kCaptureChannels; ++c) {
      const float *half = recordHalf(c, n & 1);
      for (uint32_t f = 0; f < 96; ++f) ASSERT_EQ(counterPosition(half[f], c), start + f) << "block " << n << " channel " << c;
    }
    expectedStart = start + 96;
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, RecordHalves, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "on" : "off"; });

// The same continuity when the mixer's clock runs fast or slow: packets of 7 or 5 frames (whole
// groups of four, a pair and single frames in every combination) and blocks whose two halves
// wrap inside a packet.
struct UnevenPacketCase {
  const char *name;
  uint32_t blockFrames;
  double clockPpm;
  uint32_t oddPacketFrames;  // a packet size the clock offset must produce
  bool loopback;
};

class UnevenPackets : public StreamEngine, public testing::WithParamInterface<UnevenPacketCase> {};

TEST_P(UnevenPackets, KeepEveryCapturedFrameInOrderAcrossWraps) {
  const UnevenPacketCase &c = GetParam();
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  audio().setClockOffsetPpm(c.clockPpm);
  info().kernelLoopback = c.loopback ? 1 : 0;
  startStreaming(c.blockFrames);
  int64_t expectedStart = -1;
  for (int block = 0; block < 24; ++block) {
    const uint64_t count = blockCount();
    ASSERT_TRUE(advanceUntil([&] { return blockCount() != count; }, 200));
    const uint64_t n = blockCount();
    const int64_t start = counterPosition(recordHalf(0, n & 1)[0], 0);
    ASSERT_GE(start, 0);
    if (expectedStart >= 0 && n == count + 1) {
      ASSERT_EQ(start, expectedStart) << "block " << n;
    }
    for (uint32_t ch = 0; ch < kCaptureChannels; ++ch) {
      const float *half = recordHalf(ch, n & 1);
      for (uint32_t f = 0; f < c.blockFrames; ++f)
        ASSERT_EQ(counterPosition(half[f], ch), start + f) << "block " << n << " channel " << ch << " frame " << f;
    }
    expectedStart = start + c.blockFrames;
  }
  const std::vector<uint32_t> sizes = history(info(), StatsWord::uframeSamplesIndex);
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), c.oddPacketFrames), sizes.end());
}

INSTANTIATE_TEST_SUITE_P(StreamEngine, UnevenPackets,
                         testing::Values(UnevenPacketCase{"fast_256", 256, 100000, 7, false},
                                         UnevenPacketCase{"fast_256_loopback", 256, 100000, 7, true},
                                         UnevenPacketCase{"slow_144", 144, -100000, 5, false}),
                         [](const testing::TestParamInfo<UnevenPacketCase> &info) { return std::string(info.param.name); });

TEST_F(StreamEngine, FramesCapturedWhileTheCountIsOneLandInHalfZero) {
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  startStreaming(256);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 1; }, 200));
  // Block 1 filled half 1; the frames the same transfer captured after the boundary already
  // belong to block 2 and went to half 0.
  const int64_t block1Start = counterPosition(recordHalf(0, 1)[0], 0);
  ASSERT_GE(block1Start, 0);
  const uint32_t early = ctx().stream.framesIntoBlock;
  ASSERT_GT(early, 0u);
  EXPECT_EQ(counterPosition(recordHalf(0, 0)[0], 0), block1Start + 256);
  EXPECT_EQ(counterPosition(recordHalf(0, 0)[early - 1], 0), block1Start + 256 + early - 1);
  EXPECT_EQ(recordHalf(0, 0)[early], 0.0f);
  // The rest of block 2 follows while the count is 1; then half 0 is block 2's input.
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 2; }, 200));
  EXPECT_EQ(counterPosition(recordHalf(0, 0)[0], 0), block1Start + 256);
  EXPECT_EQ(counterPosition(recordHalf(11, 0)[255], 11), block1Start + 511);
}

struct SmallBlockCase {
  uint32_t blockFrames;
  uint64_t blocksPerCompletion;
  bool severalFlag;
};

class SmallBlocks : public StreamFixture, public testing::WithParamInterface<SmallBlockCase> {};

TEST_P(SmallBlocks, EveryTransferCoversOneMillisecond) {
  const SmallBlockCase &c = GetParam();
  startStreaming(c.blockFrames);
  EXPECT_EQ(ctx().stream.smallBlockMode, 1u);
  EXPECT_EQ(history(info(), StatsWord::usbRdFramesIndex)[0], 1u);
  nextCompletion();  // the first block may start anywhere
  for (int i = 0; i < 30; ++i) ASSERT_EQ(nextCompletion(), c.blocksPerCompletion) << i;
  EXPECT_EQ((stat(StatsWord::genericFlags) & GenericFlag::severalBlockBoundariesInOneRead) != 0, c.severalFlag);
  // Neither "under" nor "over" is counted in small-block mode.
  EXPECT_EQ(stat(StatsWord::kernUnder), 0u);
  EXPECT_EQ(stat(StatsWord::kernOver), 0u);
}

INSTANTIATE_TEST_SUITE_P(StreamEngine, SmallBlocks,
                         testing::Values(SmallBlockCase{48, 1, false}, SmallBlockCase{16, 3, true},
                                         SmallBlockCase{24, 2, true}));

struct PacketFaultCase {
  const char *name;
  sim::IsoFaultKind kind;
  uint32_t bytes;
  uint32_t flag;
  bool framesKept;  // the packet's frames reach the record buffer
};

class PacketFaults : public StreamFixture, public testing::WithParamInterface<PacketFaultCase> {};

TEST_P(PacketFaults, OddPacketsAreTakenAsWholeFramesWithoutShiftingTheTiming) {
  const PacketFaultCase &c = GetParam();
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  startStreaming(256);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 2; }, 200));
  sim::IsoFault fault;
  fault.kind = c.kind;
  fault.bytes = c.bytes;
  ASSERT_TRUE(audio().injectCaptureFault(fault));
  const uint32_t played = stat(StatsWord::readsOk);
  ASSERT_TRUE(advanceUntil([&] { return stat(StatsWord::readsOk) >= played + 6; }, 200));

  EXPECT_NE(stat(StatsWord::genericFlags) & c.flag, 0u);
  EXPECT_EQ(stat(StatsWord::readsFailed), 0u);
  // The block clock kept its pace: one boundary per completion, none missed.
  EXPECT_EQ(stat(StatsWord::kernUnder), 0u);
  if (c.framesKept) {
    // Whole frames only: the record continues without a gap in the blocks after the fault.
    const uint64_t n = blockCount();
    const int64_t start = counterPosition(recordHalf(3, n & 1)[0], 3);
    EXPECT_EQ(counterPosition(recordHalf(3, (n - 1) & 1)[255], 3), start - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    StreamEngine, PacketFaults,
    testing::Values(PacketFaultCase{"odd_289", sim::IsoFaultKind::oddLength, 1, GenericFlag::inPacketNotWholeFrames, true},
                    PacketFaultCase{"empty", sim::IsoFaultKind::emptyPacket, 0, GenericFlag::inPacketEmpty, false}),
    [](const testing::TestParamInfo<PacketFaultCase> &info) { return std::string(info.param.name); });

TEST_F(StreamEngine, EmptyPacketsAreCountedAndRecordedByIndex) {
  startStreaming(256);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 2; }, 200));
  sim::IsoFault fault;
  fault.kind = sim::IsoFaultKind::emptyPacket;
  fault.microframes = 3;
  ASSERT_TRUE(audio().injectCaptureFault(fault));
  const uint32_t rate = stat(StatsWord::estSampleRate);
  ASSERT_TRUE(advanceUntil([&] { return stat(StatsWord::readEmptyPackets) != 0; }, 200));
  advanceMs(20);
  EXPECT_EQ(stat(StatsWord::readEmptyPackets), 3u);
  const uint32_t bits = stat(StatsWord::rdUframeErrorIdxs);
  EXPECT_EQ(__builtin_popcount(bits), 3);
  EXPECT_NE(bits & (bits >> 1) & (bits >> 2), 0u) << "three neighbouring packets";
  // A transfer with an empty packet does not count towards the sample rate.
  EXPECT_EQ(stat(StatsWord::estSampleRate), rate);
}

TEST_F(StreamEngine, OutTransfersReadTheRingInPlaceAndRunOnIntoTheTailArea) {
  startStreaming(256);
  const uint32_t ringFrames = ctx().stream.ringBlocks * 256;
  const uint32_t ringBytes = ringFrames * kPlaybackFrameBytes;
  // Ring frame r carries r in every channel; the tail area carries ringFrames + i.
  auto *clipped = reinterpret_cast<float *>(views_.clippedPlaybackBuffer);
  for (uint32_t r = 0; r < ringFrames + 3000; ++r) {
    for (uint32_t c = 0; c < kPlaybackChannels; ++c) clipped[r * kPlaybackChannels + c] = static_cast<float>(r);
  }
  ASSERT_TRUE(advanceUntil([&] { return asioinfo::tailRequestBytes(&info()) != 0; }, 2000));
  const int32_t tail = asioinfo::tailRequestBytes(&info());
  ASSERT_EQ(tail % kPlaybackFrameBytes, 0);

  // The transfer that crossed the end reads exactly tailRequestBytes past it.
  const ULONG slot = ctx().stream.lastCompletedSlot;
  const auto &out = reinterpret_cast<PURB>(ctx().stream.outUrbs[slot])->UrbIsochronousTransfer;
  const auto *end = static_cast<const uint8_t *>(out.TransferBuffer) + out.TransferBufferLength;
  EXPECT_EQ(end - (ctx().buffers.clipped + ringBytes), tail);

  // The mixer plays the ring's last frames, the tail frames, then ring block 0 behind them.
  const uint64_t from = audio().playedFrameCount();
  ASSERT_TRUE(advanceUntil([&] { return audio().playedFrameCount() > from + 3 * ringFrames; }, 4000));
  const std::vector<sim::PlayedFrame> frames = audio().playedFrames(from, 3 * ringFrames);
  // Ring positions follow each other without a gap or a repeat; the tail frames stand in for
  // the first frames of ring block 0 right after the ring's last frame.
  int tailsPlayed = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    const auto previous = static_cast<uint32_t>(frames[i - 1].samples[0]);
    const auto current = static_cast<uint32_t>(frames[i].samples[0]);
    ASSERT_EQ(frames[i].samples[7], frames[i].samples[0]);
    ASSERT_EQ(current % ringFrames, (previous + 1) % ringFrames) << "frame " << i << " after " << previous;
    if (previous == ringFrames - 1) {
      ASSERT_TRUE(current == ringFrames || current == 0) << current;
      tailsPlayed += current == ringFrames ? 1 : 0;
    }
  }
  EXPECT_GE(tailsPlayed, 2);
}

TEST_F(StreamEngine, LoopbackSendsTheCapturedChannelsOneToEightBack) {
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  startStreaming(256);
  info().kernelLoopback = 1;
  advanceMs(200);  // OUT transfers built before the switch have played by now
  const uint64_t from = audio().playedFrameCount();
  ASSERT_TRUE(advanceUntil([&] { return audio().playedFrameCount() > from + 2000; }, 1000));
  const std::vector<sim::PlayedFrame> frames = audio().playedFrames(from, 2000);
  ASSERT_EQ(frames.size(), 2000u);
  const int64_t first = counterPosition(frames[0].samples[0], 0);
  ASSERT_GE(first, 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    for (uint32_t c = 0; c < kPlaybackChannels; ++c) {
      ASSERT_EQ(counterPosition(frames[i].samples[c], c), first + static_cast<int64_t>(i)) << i << "/" << c;
    }
  }
}

TEST_F(StreamEngine, EraseClearsTheRingBlockFiveAhead) {
  startStreaming(256);
  const uint32_t blockBytes = 256 * kPlaybackFrameBytes;
  auto *clipped = reinterpret_cast<uint8_t *>(views_.clippedPlaybackBuffer);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 3; }, 200));
  std::memset(clipped, 0x7F, blockBytes * ctx().stream.ringBlocks);
  info().eraseBuffers = 1;
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 4; }, 200));
  // At the boundary that made the count 4, ring block (3 + 5) mod 15 was cleared, nothing else.
  for (uint32_t k = 0; k < ctx().stream.ringBlocks; ++k) {
    const uint8_t expected = k == 8 ? 0 : 0x7F;
    EXPECT_EQ(clipped[k * blockBytes], expected) << k;
    EXPECT_EQ(clipped[k * blockBytes + blockBytes - 1], expected) << k;
  }
}

TEST_F(StreamEngine, BlockBoundariesWakeClientsAndClearTheNextMixCount) {
  startStreaming(256);
  vorfluxtest::TestEvent &event = bench_.events().event(clients_[0]->lastBufferReadyEvent());
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 1; }, 200));
  for (uint32_t k = 0; k < kMaxRingBlocks; ++k) info().blockMixCount[k] = 7;
  info().userSlipAccumulator = 5;
  const int sets = event.sets();
  const uint64_t before = kmsim::Clock::instance().now();
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 2; }, 200));
  EXPECT_EQ(event.sets(), sets + 1);
  EXPECT_EQ(+info().blockMixCount[2], 0u);
  EXPECT_EQ(+info().blockMixCount[1], 7u);
  EXPECT_EQ(stat(StatsWord::userSlips), 5u);
  EXPECT_EQ(+info().userSlipAccumulator, 0);
  EXPECT_GT(+info().lastBlockTime, before);
}

// A client woken at a boundary reads that boundary's time, whichever place it has in the round:
// the first one may run on another processor while the later ones are still being signalled.
TEST_F(StreamEngine, EveryWokenClientReadsThisBoundarysTime) {
  startStreaming(256);
  vorfluxtest::Client &second = addClient();
  setStreaming(second, true);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 1; }, 200));
  std::vector<uint64_t> seen;
  for (vorfluxtest::Client *client : {clients_[0].get(), &second})
    bench_.events().event(client->lastBufferReadyEvent()).onSet([&] { seen.push_back(+info().lastBlockTime); });
  const uint64_t before = kmsim::Clock::instance().now();
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 2; }, 200));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GT(seen[0], before);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(+info().lastBlockTime, seen[0]);
  for (vorfluxtest::Client *client : {clients_[0].get(), &second})
    bench_.events().event(client->lastBufferReadyEvent()).onSet(nullptr);
}

TEST_F(StreamEngine, HundredFailedTransfersStopStreamingUntilAClientInitialisesAgain) {
  startStreaming(256);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 2; }, 200));
  sim::IsoFault fault;
  fault.kind = sim::IsoFaultKind::failed;
  fault.microframes = 20000;  // 2.5 s of failing microframes
  ASSERT_TRUE(audio().injectCaptureFault(fault));
  vorfluxtest::TestEvent &event = bench_.events().event(clients_[0]->lastBufferReadyEvent());
  ASSERT_TRUE(advanceUntil([&] { return !ctx().stream.enabled; }, 3000));
  EXPECT_EQ(ctx().stream.consecutiveInFailures, 101u);
  EXPECT_EQ(stat(StatsWord::readsFailed), 101u);
  EXPECT_EQ(stat(StatsWord::rdUrbError), static_cast<uint32_t>(USBD_STATUS_ISOCH_REQUEST_FAILED));
  // Clients see the stream stop and are woken to look.
  EXPECT_EQ(+info().isStreamingEnabled, 0u);
  EXPECT_TRUE(event.isSet());
  // What is still in flight drains, and nothing new starts.
  ASSERT_TRUE(advanceUntil([&] { return ctx().stream.pendingReads == 0; }, 200));
  const uint32_t reads = stat(StatsWord::readsOk) + stat(StatsWord::readsFailed);
  advanceMs(3000);
  EXPECT_EQ(stat(StatsWord::readsOk) + stat(StatsWord::readsFailed), reads);

  // A client initialising its buffers starts it again, and audio flows once the mixer recovers.
  audio().clearFaults();
  ASSERT_EQ(clients_[0]->dispose(), STATUS_SUCCESS);
  InitBuffersOut views{};
  ASSERT_EQ(clients_[0]->initBuffers(&views), STATUS_SUCCESS);
  setStreaming(*clients_[0], true);
  const uint64_t count = blockCount();
  ASSERT_TRUE(advanceUntil([&] { return blockCount() > count + 3; }, 500));
  EXPECT_TRUE(ctx().stream.enabled);
}

TEST_F(StreamEngine, NoTransferStartsWhileNoBlockSizeIsKnown) {
  vorfluxtest::Client &client = addClient(&views_);
  setStreaming(client, true);
  advanceMs(30);
  EXPECT_EQ(ctx().stream.pendingReads, 0u);
  EXPECT_EQ(stat(StatsWord::readsOk), 0u);
  EXPECT_EQ(+info().activeClientCount, 1u);
}

}  // namespace
}  // namespace streamtest

namespace streamtest {
namespace {

struct RemovalCase {
  const char *name;
  bool surprise;  // unplugged, or an orderly removal
};

class RemovalWhileStreaming : public StreamFixture, public testing::WithParamInterface<RemovalCase> {};

// Every transfer in flight completes before the device object goes, so no completion runs on a
// request or context that no longer exists.
TEST_P(RemovalWhileStreaming, EveryTransferInFlightCompletesAndNothingIsLeft) {
  startStreaming(256);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() >= 3; }, 500));
  ASSERT_GT(ctx().stream.pendingReads, 0u);
  if (GetParam().surprise) {
    bench_.surpriseRemove();
    EXPECT_EQ(+info().isStreamingEnabled, 0u);
    ASSERT_TRUE(advanceUntil(
        [&] {
          bool outIdle = true;
          for (ULONG s = 0; s < kStreamSlots; ++s) outIdle = outIdle && !ctx().stream.outBusy[s];
          return ctx().stream.pendingReads == 0 && outIdle;
        },
        1000));
  }
  for (auto &client : clients_) client->close();
  bench_.removeAndDestroy();
  advanceMs(100);
  vorfluxtest::expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(StreamEngine, RemovalWhileStreaming,
                         testing::Values(RemovalCase{"surprise", true}, RemovalCase{"orderly", false}),
                         [](const testing::TestParamInfo<RemovalCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace streamtest
