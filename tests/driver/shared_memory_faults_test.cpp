// Injected allocation and mapping failures: the documented statuses, nothing partial kept or used,
// and a later attempt that succeeds.
#include <gtest/gtest.h>

#include "driver_harness.h"
#include "kmsim/accounting.h"
#include "kmsim/clock.h"

namespace vorfluxtest {
namespace {

// Every test starts from a device that has been added and started. ctx() shortens access to the
// device context.
class SharedMemoryFaults : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS); }
  DeviceContext &ctx() { return bench.context(); }
  Bench bench;
};

TEST_F(SharedMemoryFaults, APartlyAllocatedBufferSetIsFreedAndTheNextInitialisationRetries) {
  struct Case {
    const char *name;
    void (*inject)();
  };
  // Faults follow the allocation order: the transfer pool, then the record, clipped and unclipped
  // page lists, or a page list made short.
  const Case cases[] = {
      {"transfer pool", [] { kmsim::failNth(kmsim::Fault::PoolAllocation, 1); }},
      {"record pages", [] { kmsim::failNth(kmsim::Fault::MdlAllocation, 1); }},
      {"clipped pages", [] { kmsim::failNth(kmsim::Fault::MdlAllocation, 2); }},
      {"unclipped pages", [] { kmsim::failNth(kmsim::Fault::MdlAllocation, 3); }},
      {"short record", [] { kmsim::shortenNthMdl(1, 4096); }},
      {"short unclipped", [] { kmsim::shortenNthMdl(3, 1); }},
  };
  // Pool use is compared with the figure taken before the loop, so every case must return to it.
  const size_t poolBefore = driverPoolAllocations();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Client client(bench);
    c.inject();
    EXPECT_EQ(client.initBuffers(), STATUS_INVALID_DEVICE_REQUEST);
    // Cleared before the checks and before the next client is made, so no armed fault carries
    // over.
    kmsim::clearFaults();
    EXPECT_EQ(ctx().buffers.inTransferPool, nullptr);
    EXPECT_EQ(ctx().buffers.recordMdl, nullptr);
    // Only the status record region stays. No view and no event reference remain.
    EXPECT_EQ(kmsim::memoryAccounting().regions, 1u);
    EXPECT_EQ(kmsim::memoryAccounting().userMappings, 0u);
    EXPECT_EQ(driverPoolAllocations(), poolBefore);
    EXPECT_EQ(kmsim::liveEventReferences(), 0u);
  }
  // After every failed case, a normal initialisation still builds all four regions.
  Client client(bench);
  EXPECT_EQ(client.initBuffers(), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::memoryAccounting().regions, 4u);
}

TEST_F(SharedMemoryFaults, AFailedViewKeepsTheEarlierOnesForTheRetry) {
  // Failing the nth view keeps the n - 1 views mapped before it. With nth = 3, two stay, and the
  // retry maps the other two to reach four.
  for (unsigned nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    Client client(bench);
    kmsim::failNth(kmsim::Fault::UserMapping, nth);
    EXPECT_EQ(client.initBuffers(), STATUS_INSUFFICIENT_RESOURCES);
    kmsim::clearFaults();
    EXPECT_EQ(kmsim::memoryAccounting().userMappings, nth - 1);
    EXPECT_EQ(ctx().clients.count, 0u);

    InitBuffersOut out{};
    ASSERT_EQ(client.initBuffers(&out), STATUS_SUCCESS);
    EXPECT_EQ(kmsim::memoryAccounting().userMappings, 4u);
    EXPECT_EQ(reinterpret_cast<uint64_t>(client.fileContext().unclippedView), out.unclippedPlaybackBuffer);
    // Closing unmaps all four, so each iteration starts from zero mappings.
    client.close();
    EXPECT_EQ(kmsim::memoryAccounting().userMappings, 0u);
  }
}

// A failed status mapping is reported, and the next call maps it once.
TEST_F(SharedMemoryFaults, StatusRecordViewFailureIsReportedAndRetried) {
  Client client(bench);
  uint64_t address = 0;
  kmsim::failNth(kmsim::Fault::UserMapping, 1);
  EXPECT_EQ(client.getAsioInfo(&address), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(client.getAsioInfo(&address), STATUS_SUCCESS);
  EXPECT_NE(address, 0u);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 1u);
}

TEST_F(SharedMemoryFaults, ABadEventHandleFailsWithTheLookupStatusAndLeavesNoEntry) {
  Client client(bench);
  // The views are mapped before the handle is looked up and stay for the retry, but no entry is
  // added and streaming stays off.
  EXPECT_EQ(client.initBuffers(kBogusHandle), STATUS_INVALID_HANDLE);
  EXPECT_EQ(ctx().clients.count, 0u);
  EXPECT_EQ(+bench.info().isStreamingEnabled, 0u);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 4u);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 4u);
  EXPECT_EQ(ctx().clients.count, 1u);
}

TEST_F(SharedMemoryFaults, AFailedRestartWorkItemIsRetriedByTheNextTimerTick) {
  Client client(bench);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  // The restart work item's creation fails. Block frames stay at 0 and nothing is left pending.
  kmsim::failNth(kmsim::Fault::ObjectCreation, 1);
  ASSERT_TRUE(setRequestedBlockFrames(&ctx(), 512));
  kmsim::drainWorkItems();
  EXPECT_EQ(ctx().stream.blockFrames, 0u);
  EXPECT_EQ(ctx().stream.pendingWorkItems, 0u);

  // Three milliseconds of simulated time let a timer tick queue the restart again, and it now
  // applies the 512 frames.
  kmsim::Clock::instance().advanceMs(3);
  kmsim::drainWorkItems();
  EXPECT_EQ(ctx().stream.blockFrames, 512u);
}

}  // namespace
}  // namespace vorfluxtest
