// Stream control with transfers in flight: block-size changes drain and restart, message 73.
#include "stream_fixture.h"

namespace streamtest {
namespace {

using StreamRestart = StreamFixture;

TEST_F(StreamRestart, ABlockSizeChangeDrainsRestartsAtCountZeroAndWakesEveryClient) {
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  startStreaming(256);
  vorfluxtest::Client &second = addClient();
  setStreaming(second, true);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() >= 5; }, 500));
  vorfluxtest::TestEvent &firstEvent = bench_.events().event(clients_[0]->lastBufferReadyEvent());
  vorfluxtest::TestEvent &secondEvent = bench_.events().event(second.lastBufferReadyEvent());

  ASSERT_TRUE(setRequestedBlockFrames(&ctx(), 128));
  EXPECT_TRUE(ctx().stream.needsReset);
  EXPECT_EQ(+info().blockFrames, 128u);  // clients see the new size at once
  const uint64_t countAtChange = blockCount();
  const uint32_t submitted = ctx().stream.lastSubmittedSlot;

  // The transfers in flight drain: no new one starts, none counts a block.
  int firstSets = 0;
  int secondSets = 0;
  for (int ms = 0; ctx().stream.needsReset; ++ms) {
    ASSERT_LT(ms, 200);
    ASSERT_EQ(blockCount(), countAtChange);
    ASSERT_EQ(ctx().stream.lastSubmittedSlot, submitted);
    firstSets = firstEvent.sets();
    secondSets = secondEvent.sets();
    advanceMs(1);
  }
  // The restart applied the size with the count at 0, woke both clients and streams again.
  EXPECT_EQ(blockCount(), 0u);
  EXPECT_EQ(firstEvent.sets(), firstSets + 1);
  EXPECT_EQ(secondEvent.sets(), secondSets + 1);
  EXPECT_EQ(ctx().stream.blockFrames, 128u);
  EXPECT_EQ(ctx().stream.blockBytes, 512u);
  EXPECT_EQ(ctx().stream.pendingReads, 4u);

  ASSERT_TRUE(advanceUntil([&] { return blockCount() >= 4; }, 200));
  // Blocks of the new size: half n & 1 holds 128 consecutive frames.
  const uint64_t n = blockCount();
  const int64_t start = counterPosition(recordHalf(0, n & 1)[0], 0);
  ASSERT_GE(start, 0);
  EXPECT_EQ(counterPosition(recordHalf(0, n & 1)[127], 0), start + 127);
  EXPECT_EQ(counterPosition(recordHalf(0, (n - 1) & 1)[127], 0), start - 1);
}

TEST_F(StreamRestart, TheRestartResetsTheCountAndSignalsClientsBeforeStreaming) {
  startStreaming(256);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() >= 3; }, 500));
  vorfluxtest::TestEvent &event = bench_.events().event(clients_[0]->lastBufferReadyEvent());
  ASSERT_TRUE(setRequestedBlockFrames(&ctx(), 512));
  const int sets = event.sets();
  // Drained and restarted: the count began again at 0 (and counts the new stream's blocks).
  ASSERT_TRUE(advanceUntil([&] { return ctx().stream.blockFrames == 512u; }, 300));
  EXPECT_LE(blockCount(), 1u);
  EXPECT_GT(event.sets(), sets);
  EXPECT_EQ(+info().userSlipAccumulator, 0);
  EXPECT_FALSE(ctx().stream.needsReset);
}

TEST_F(StreamRestart, ExtraOutputFramesDelayTheOutTransfers) {
  startStreaming(256);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() >= 2; }, 500));
  auto outDelay = [&] {
    const ULONG slot = ctx().stream.lastCompletedSlot;
    const auto &in = reinterpret_cast<PURB>(ctx().stream.inUrbs[slot])->UrbIsochronousTransfer;
    const auto &out = reinterpret_cast<PURB>(ctx().stream.outUrbs[slot])->UrbIsochronousTransfer;
    return out.StartFrame - in.StartFrame;
  };
  EXPECT_EQ(outDelay(), ctx().stream.outputDelayMs);
  setExtraOutputFrames(&ctx(), 2);
  EXPECT_TRUE(ctx().stream.needsReset);
  ASSERT_TRUE(advanceUntil([&] { return !ctx().stream.needsReset && blockCount() >= 2; }, 500));
  EXPECT_EQ(outDelay(), ctx().stream.outputDelayMs + 2);
}

}  // namespace
}  // namespace streamtest
