// Stream control: timing derived from the block size, the block-size message's bound, restarts,
// the stream timer, the submission pass's guards and the wait for restarts at release.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "driver_harness.h"
#include "kmsim/clock.h"

namespace vorfluxtest {
namespace {

// computeTiming on a bare context: it reads and writes nothing but the context and asioInfo.
struct TimingContext {
  // computeTiming writes through ctx->info, so the context must point at the AsioInfo this struct
  // owns before any compute call.
  TimingContext() : ctx(std::make_unique<DeviceContext>()), info(std::make_unique<AsioInfo>()) {
    ctx->info = info.get();
  }
  void compute(ULONG blockFrames) {
    ctx->stream.blockFrames = blockFrames;
    // The block-size fields are set by hand at four bytes a frame, as a restart would, e.g. 256
    // frames give 1024 bytes.
    ctx->stream.blockBytes = blockFrames * 4;
    computeTiming(ctx.get());
  }
  // Reads one bit of the genericFlags statistics word, which computeTiming sets or clears.
  bool flag(ULONG bit) const { return (info->stats[StatsWord::genericFlags] & bit) != 0; }
  std::unique_ptr<DeviceContext> ctx;
  std::unique_ptr<AsioInfo> info;
};

TEST(StreamTiming, RingAndOutputScheduleFollowTheBlockSize) {
  struct Row {
    ULONG blockFrames;
    ULONG ringBlocks;
    ULONG ringBytes;
    ULONG outputDelayMs;
    ULONG outputOffsetFrames;
    bool offsetFlag;
    ULONG smallBlockMode;
  };
  // The rows show the output offset as 48 frames per millisecond of delay (10 ms gives 480, 343 ms
  // gives 16464) and the ring as ringBlocks blocks of 32-byte frames, e.g. 15 × 64 × 32 = 30720.
  // The ring shrinks to 14 and then 11 blocks at the largest sizes.
  const Row rows[] = {
      {64, 15, 30720, 10, 480, true, 1},         {256, 15, 122880, 40, 1920, true, 0},
      {1000, 15, 480000, 156, 7488, false, 0},   {2304, 14, 1032192, 336, 16128, true, 0},
      {3000, 11, 1056000, 343, 16464, false, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.blockFrames);
    TimingContext t;
    t.compute(row.blockFrames);
    EXPECT_EQ(t.ctx->stream.ringBlocks, row.ringBlocks);
    // The unary plus reads the field into a plain value before EXPECT_EQ binds its arguments by
    // reference.
    EXPECT_EQ(+t.info->ringBlocks, row.ringBlocks);
    EXPECT_EQ(t.ctx->stream.ringBlocks * row.blockFrames * kPlaybackFrameBytes, row.ringBytes);
    EXPECT_EQ(t.ctx->stream.outputDelayMs, row.outputDelayMs);
    EXPECT_EQ(t.ctx->stream.outputOffsetFrames, row.outputOffsetFrames);
    EXPECT_EQ(t.ctx->stream.outputOffsetBytes, row.outputOffsetFrames * 32);
    EXPECT_EQ(t.flag(GenericFlag::outputOffsetTooLarge), row.offsetFlag);
    EXPECT_FALSE(t.flag(GenericFlag::ringTooLarge));
    EXPECT_EQ(t.ctx->stream.smallBlockMode, row.smallBlockMode);
    EXPECT_EQ(t.ctx->stream.maxPendingReads, kDefaultMaxPendingReads);
  }
}

TEST(StreamTiming, OverridesTakeEffectWithoutWrapping) {
  struct Row {
    const char *name;
    ULONG delayOverride;
    ULONG offsetOverride;
    ULONG pendingOverride;
    ULONG outputDelayMs;
    ULONG outputOffsetFrames;
    ULONG outputOffsetBytes;
    ULONG maxPendingReads;
    bool offsetFlag;
  };
  // Overrides replace the derived values. A 100 ms delay gives 4800 frames and 153600 bytes.
  // Results that would not fit in 32 bits stop at 0xFFFFFFFF: 0x10000000 frames × 32 bytes is
  // clamped rather than wrapped. A pending-reads override of 1000 is capped at 15, and 0 keeps the
  // default of 4.
  const Row rows[] = {
      {"delay", 100, 0, 0, 100, 4800, 153600, 4, true},
      {"offset", 0, 7, 0, 40, 7, 224, 4, false},
      {"huge delay", 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 4, true},
      {"huge offset", 0, 0x10000000u, 0, 40, 0x10000000u, 0xFFFFFFFFu, 4, true},
      {"pending reads", 0, 0, 9, 40, 1920, 61440, 9, true},
      {"too many pending reads", 0, 0, 1000, 40, 1920, 61440, 15, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TimingContext t;
    t.info->outputDelayOverride = row.delayOverride;
    t.info->outputOffsetOverride = row.offsetOverride;
    t.info->maxPendingReadsOverride = row.pendingOverride;
    t.compute(256);
    EXPECT_EQ(t.ctx->stream.outputDelayMs, row.outputDelayMs);
    EXPECT_EQ(t.ctx->stream.outputOffsetFrames, row.outputOffsetFrames);
    EXPECT_EQ(t.ctx->stream.outputOffsetBytes, row.outputOffsetBytes);
    EXPECT_EQ(t.ctx->stream.maxPendingReads, row.maxPendingReads);
    EXPECT_EQ(t.flag(GenericFlag::outputOffsetTooLarge), row.offsetFlag);
  }
}

TEST(StreamTiming, NothingIsDerivedWithoutABlockSize) {
  TimingContext t;
  // With zero frames, ring blocks and pending reads stay 0 instead of being derived from a
  // zero-sized block.
  t.compute(0);
  EXPECT_EQ(t.ctx->stream.ringBlocks, 0u);
  EXPECT_EQ(+t.info->ringBlocks, 0u);
  EXPECT_EQ(t.ctx->stream.maxPendingReads, 0u);
}

class StreamControl : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS); }
  DeviceContext &ctx() { return bench.context(); }
  uint64_t now() { return kmsim::Clock::instance().now(); }
  Bench bench;
};

TEST_F(StreamControl, BlockSizeMessageAcceptsOnlyWhatTheRecordBufferHolds) {
  struct Case {
    ULONG frames;
    bool accepted;
  };
  // Accepted sizes run from 1 to 3000 frames; 0, 3001 and 0xFFFFFFFF are refused.
  const Case cases[] = {{0, false}, {3001, false}, {0xFFFFFFFFu, false}, {1, true}, {3000, true}, {256, true}};
  // A refused size must leave the last accepted one in force; the device starts with 0 requested.
  ULONG inForce = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(setRequestedBlockFrames(&ctx(), c.frames), c.accepted);
    if (c.accepted) inForce = c.frames;
    EXPECT_EQ(ctx().stream.requestedBlockFrames, inForce);
    // Runs the restart that an accepted size queues, so it finishes before the next case.
    kmsim::drainWorkItems();
  }
}

TEST_F(StreamControl, RestartAppliesTheBlockSizeResetsTheCountAndWakesClients) {
  Client client(bench);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  TestEvent &event = bench.events().event(client.lastBufferReadyEvent());
  bench.info().asioBlockCount = 7;
  bench.info().userSlipAccumulator = 3;
  const int before = event.sets();

  ASSERT_TRUE(setRequestedBlockFrames(&ctx(), 256));
  // The accepted size only takes effect when the queued restart runs here. That restart applies
  // 256 frames, zeroes the block count and slip accumulator, and signals the client's buffer-ready
  // event.
  kmsim::drainWorkItems();

  EXPECT_EQ(ctx().stream.blockFrames, 256u);
  EXPECT_EQ(ctx().stream.blockBytes, 1024u);
  EXPECT_EQ(ctx().stream.ringBlocks, 15u);
  EXPECT_EQ(+bench.info().blockFrames, 256u);
  EXPECT_EQ(+bench.info().sampleRate, kSampleRate);
  EXPECT_EQ(+bench.info().asioBlockCount, 0u);
  EXPECT_EQ(+bench.info().userSlipAccumulator, 0);
  EXPECT_GT(event.sets(), before);
  EXPECT_EQ(ctx().stream.pendingWorkItems, 0u);
  EXPECT_FALSE(ctx().stream.needsReset);
}

TEST_F(StreamControl, TimerKeepsRestartingAnIdleStreamAndStopsWhenStreamingEnds) {
  Client client(bench);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  auto &clock = kmsim::Clock::instance();
  // Buffer initialisation arms the stream timer 3 ms ahead in virtual time.
  EXPECT_EQ(clock.nextDue(), now() + 3 * kmsim::kTicksPerMillisecond);

  // With a block size and no client asking for audio, every tick restarts the idle stream.
  ASSERT_TRUE(setRequestedBlockFrames(&ctx(), 256));
  kmsim::drainWorkItems();
  for (int tick = 0; tick < 3; ++tick) {
    // A non-zero block count before each tick shows whether that tick restarted the stream: a
    // restart puts it back to 0.
    bench.info().asioBlockCount = 5;
    clock.advanceMs(3);
    kmsim::drainWorkItems();
    EXPECT_EQ(+bench.info().asioBlockCount, 0u);
    EXPECT_EQ(+bench.info().activeClientCount, 0u);
    EXPECT_EQ(clock.nextDue(), now() + 3 * kmsim::kTicksPerMillisecond);
  }

  ASSERT_EQ(client.dispose(), STATUS_SUCCESS);
  clock.advanceMs(3);
  kmsim::drainWorkItems();
  // Once the last client disposes, the next tick does not re-arm the timer, so nothing is due.
  EXPECT_EQ(clock.nextDue(), UINT64_MAX);
}

TEST_F(StreamControl, SubmissionPassCountsActiveClientsButStartsNothingWithoutABlockSize) {
  Client client(bench);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  TestEvent &event = bench.events().event(client.lastBufferReadyEvent());
  // Marking the client as streaming is what makes the pass count it as active.
  ctx().clients.entries[0].streamingFlag = 1;

  // The test takes the stream lock around each call to runSubmissionPass.
  WdfSpinLockAcquire(ctx().stream.lock);
  // Without a requested block size the pass starts no reads and returns 0.
  EXPECT_EQ(runSubmissionPass(&ctx()), 0u);
  WdfSpinLockRelease(ctx().stream.lock);
  EXPECT_EQ(+bench.info().activeClientCount, 1u);
  EXPECT_EQ(ctx().stream.pendingReads, 0u);

  // With streaming off the pass only wakes the clients so that they look at the flag.
  const int before = event.sets();
  WdfSpinLockAcquire(ctx().stream.lock);
  ctx().stream.enabled = FALSE;
  EXPECT_EQ(runSubmissionPass(&ctx()), 0u);
  WdfSpinLockRelease(ctx().stream.lock);
  // With streaming off, the pass signals the event exactly once.
  EXPECT_EQ(event.sets(), before + 1);
}

TEST_F(StreamControl, ExtraOutputFramesForceARestartOnlyWhenTheyChange) {
  struct Step {
    ULONG value;
    ULONG extraOutputFrames;
    bool needsReset;
  };
  // Values 0 to 2 are taken and values 3 and 0xFFFFFFFF are ignored. Only a change of the stored
  // value raises needsReset: 2 after 2 does not.
  const Step steps[] = {{0, 0, false}, {2, 2, true}, {2, 2, false}, {3, 2, false}, {0xFFFFFFFFu, 2, false}, {1, 1, true}};
  for (const Step &step : steps) {
    SCOPED_TRACE(step.value);
    // Clearing the flag first makes each step's expectation reflect only its own call.
    ctx().stream.needsReset = FALSE;
    setExtraOutputFrames(&ctx(), step.value);
    EXPECT_EQ(ctx().stream.extraOutputFrames, step.extraOutputFrames);
    EXPECT_EQ(static_cast<bool>(ctx().stream.needsReset), step.needsReset);
  }
}

TEST_F(StreamControl, NoRestartIsQueuedOnceTheHardwareIsGone) {
  Client client(bench);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  bench.surpriseRemove();
  // After removal the restart is refused before pendingWorkItems is raised.
  EXPECT_EQ(queueRestart(&ctx()), STATUS_DEVICE_REMOVED);
  EXPECT_EQ(ctx().stream.pendingWorkItems, 0u);
  // The timer is not re-armed after removal.
  kmsim::Clock::instance().advanceMs(3);
  EXPECT_EQ(kmsim::Clock::instance().nextDue(), UINT64_MAX);
}

TEST_F(StreamControl, ReleaseWaitsOneSecondAtMostForRestartWorkItems) {
  // A restart that never finishes: release gives up after 50 steps of 20 ms. The open handle keeps
  // the device object after its removal.
  Client monitor(bench);
  // A pretended outstanding restart that never completes, so release has to wait for it.
  ctx().stream.pendingWorkItems = 1;
  auto &clock = kmsim::Clock::instance();
  const uint64_t start = now();
  std::atomic<bool> released{false};
  // The removal blocks inside waits on virtual time, so it runs on its own thread while this one
  // moves the clock.
  std::thread remover([&] {
    bench.surpriseRemove();
    released = true;
  });
  // Each loop advances the clock to the next due wait so the remover's 20 ms steps elapse; with
  // nothing due it yields until the remover arms its next wait.
  while (!released) {
    const uint64_t due = clock.nextDue();
    if (due != UINT64_MAX) {
      clock.advanceTo(due);
    } else {
      std::this_thread::yield();
    }
  }
  remover.join();
  EXPECT_EQ(now() - start, 1000 * kmsim::kTicksPerMillisecond);
  // Clears the pretended work item so later teardown does not wait on it again.
  ctx().stream.pendingWorkItems = 0;
}

}  // namespace
}  // namespace vorfluxtest
