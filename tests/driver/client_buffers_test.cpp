// kIoCtlInitBuffers, kIoCtlDisposeOfBuffers and the client table: slots, views, streaming switch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver_harness.h"
#include "kmsim/accounting.h"

namespace vorfluxtest {
namespace {

// Every test starts from a device that has been added and started. The Bench is torn down after
// each test.
class ClientBuffers : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS); }
  Bench bench;
};

// Deadline words belong to a table entry, not to its position: removing an earlier entry moves the
// later one down together with its slot.
TEST_F(ClientBuffers, SlotTravelsWithTheEntryWhenAnEarlierClientLeaves) {
  auto first = std::make_unique<Client>(bench);
  Client second(bench);
  InitBuffersOut out{};
  ASSERT_EQ(first->initBuffers(&out), STATUS_SUCCESS);
  EXPECT_EQ(out.clientSlot, 0u);
  ASSERT_EQ(second.initBuffers(&out), STATUS_SUCCESS);
  EXPECT_EQ(out.clientSlot, 1u);

  DeviceContext &ctx = bench.context();
  // Closing the first client removes its entry and frees deadline word 0.
  first->close();
  // The second client's entry moved to position 0 and still selects the word it writes.
  ASSERT_EQ(ctx.clients.count, 1u);
  EXPECT_EQ(ctx.clients.entries[0].clientId, second.fileContext().clientId);
  EXPECT_EQ(ctx.clients.entries[0].deadlineSlot, 1u);

  // A newcomer gets the free word 0 (cleared of its previous owner's deadline), at position 1.
  bench.info().clientDeadline[0] = 0x123456789ull;
  // The word was preloaded with a deadline just above, so the zero checked below shows it is
  // cleared for the newcomer.
  Client third(bench);
  ASSERT_EQ(third.initBuffers(&out), STATUS_SUCCESS);
  EXPECT_EQ(out.clientSlot, 0u);
  EXPECT_EQ(ctx.clients.entries[1].clientId, third.fileContext().clientId);
  EXPECT_EQ(ctx.clients.entries[1].deadlineSlot, 0u);
  EXPECT_EQ(+bench.info().clientDeadline[0], 0u);
}

// Each client gets its own user address for each of the four regions. That address differs from
// the driver's own and from the other client's, yet all three show the same memory.
TEST_F(ClientBuffers, ViewsAreAddressesOfTheCallerThatShowTheDriversBytes) {
  Client a(bench);
  Client b(bench);
  InitBuffersOut outA{};
  InitBuffersOut outB{};
  ASSERT_EQ(a.initBuffers(&outA), STATUS_SUCCESS);
  ASSERT_EQ(b.initBuffers(&outB), STATUS_SUCCESS);
  DeviceContext &ctx = bench.context();

  struct Region {
    const char *name;
    void *system;
    uint64_t viewA;
    uint64_t viewB;
    size_t bytes;
  };
  // Pairs each driver-side region with both clients' views of it and its length, so one loop
  // checks all four.
  const Region regions[] = {
      {"record", ctx.buffers.record, outA.recordBuffer, outB.recordBuffer, kRecordBufferBytes},
      {"clipped", ctx.buffers.clipped, outA.clippedPlaybackBuffer, outB.clippedPlaybackBuffer, kJoinedPlaybackBufferBytes},
      {"unclipped", ctx.buffers.unclipped, outA.unclippedPlaybackBuffer, outB.unclippedPlaybackBuffer,
       kJoinedPlaybackBufferBytes},
      {"asioInfo", ctx.info, outA.asioInfo, outB.asioInfo, kAsioInfoBytes},
  };
  for (const Region &region : regions) {
    SCOPED_TRACE(region.name);
    ASSERT_NE(region.viewA, 0u);
    EXPECT_NE(region.viewA, reinterpret_cast<uint64_t>(region.system));
    EXPECT_NE(region.viewA, region.viewB);
    // The driver writes at both ends; each client sees it, and what a client writes the driver sees.
    auto *system = static_cast<unsigned char *>(region.system);
    auto *viewA = reinterpret_cast<unsigned char *>(region.viewA);
    auto *viewB = reinterpret_cast<unsigned char *>(region.viewB);
    // Writing at the first and the last byte checks that the whole length is mapped, not only its
    // first page.
    system[0] = 0x5A;
    system[region.bytes - 1] = 0xA5;
    EXPECT_EQ(viewA[0], 0x5A);
    EXPECT_EQ(viewB[region.bytes - 1], 0xA5);
    // A write through B that is read through the driver and through A shows both views share the
    // pages rather than holding copies.
    viewB[1] = 0x3C;
    EXPECT_EQ(system[1], 0x3C);
    EXPECT_EQ(viewA[1], 0x3C);
  }
}

TEST_F(ClientBuffers, InitialisingTwiceIsRefusedAndKeepsTheFirstViews) {
  Client client(bench);
  InitBuffersOut first{};
  ASSERT_EQ(client.initBuffers(&first), STATUS_SUCCESS);
  InitBuffersOut second{};
  // The refused call must not remap. The four mappings are the record, clipped, unclipped and
  // status views, and they stay at the addresses from the first call.
  EXPECT_EQ(client.initBuffers(&second), STATUS_INVALID_DEVICE_REQUEST);

  const FileContext &file = client.fileContext();
  EXPECT_EQ(reinterpret_cast<uint64_t>(file.recordView), first.recordBuffer);
  EXPECT_EQ(reinterpret_cast<uint64_t>(file.clippedView), first.clippedPlaybackBuffer);
  EXPECT_EQ(reinterpret_cast<uint64_t>(file.unclippedView), first.unclippedPlaybackBuffer);
  EXPECT_EQ(reinterpret_cast<uint64_t>(file.infoView), first.asioInfo);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 4u);
  EXPECT_EQ(bench.context().clients.count, 1u);
  // The refused call took no reference on its event.
  EXPECT_EQ(kmsim::liveEventReferences(), 1u);
}

// A kIoCtlInitBuffers that fails on what its caller handed over (the event, the input, the output)
// changes nothing for the clients already streaming: in particular it restarts no stream.
TEST_F(ClientBuffers, AFailedInitialisationQueuesNoStreamRestart) {
  Client streaming(bench);
  ASSERT_EQ(streaming.initBuffers(), STATUS_SUCCESS);
  // A SET of the block sample count to 96, which queues stream work. The value is little-endian.
  DeviceMessageIn blockSize{kDevMsgBlockSamples, kDevMsgSet, {}};
  writeLe32(blockSize.value, 96);
  DeviceMessageOut reply{};
  ASSERT_EQ(streaming.ioctl(kIoCtlDeviceMessage, &blockSize, sizeof blockSize, &reply, sizeof reply), STATUS_SUCCESS);
  // Runs the work the block-size change queued before the block count is set to 7. A later change
  // away from 7 would then come only from the failing calls.
  kmsim::drainWorkItems();
  asioinfo::setBlockCount(bench.context().info, 7);

  Client failing(bench);
  // Three failures: a bogus event handle, input one byte short, and output one byte short with a
  // real event, so the last fails only on its output size.
  InitBuffersIn in{kBogusHandle};
  InitBuffersOut out{};
  EXPECT_NE(failing.ioctl(kIoCtlInitBuffers, &in, sizeof in, &out, sizeof out), STATUS_SUCCESS);
  EXPECT_NE(failing.ioctl(kIoCtlInitBuffers, &in, sizeof in - 1, &out, sizeof out), STATUS_SUCCESS);
  in.bufferReadyEvent = bench.events().create();
  EXPECT_NE(failing.ioctl(kIoCtlInitBuffers, &in, sizeof in, &out, sizeof out - 1), STATUS_SUCCESS);
  // Runs whatever the failed calls queued. Neither the 7 nor the single table entry may change.
  kmsim::drainWorkItems();

  EXPECT_EQ(asioinfo::blockCount(bench.context().info), 7u);
  EXPECT_EQ(bench.context().clients.count, 1u);
}

// Dispose signals the buffer-ready event to wake a waiter, removes the entry, turns streaming off
// once the table is empty, unmaps the views and drops the event reference.
TEST_F(ClientBuffers, DisposeReleasesEverythingAndAFreshInitialisationStartsClean) {
  Client client(bench);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  TestEvent &event = bench.events().event(client.lastBufferReadyEvent());
  DeviceContext &ctx = bench.context();
  // Marking the entry as streaming shows that a later initialisation gets a fresh entry with its
  // flag back at 0.
  ctx.clients.entries[0].streamingFlag = 1;
  const int before = event.sets();

  ASSERT_EQ(client.dispose(), STATUS_SUCCESS);
  EXPECT_GT(event.sets(), before);
  EXPECT_EQ(ctx.clients.count, 0u);
  EXPECT_EQ(+bench.info().isStreamingEnabled, 0u);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 0u);
  EXPECT_EQ(kmsim::liveEventReferences(), 0u);
  EXPECT_EQ(client.fileContext().clippedView, nullptr);

  InitBuffersOut again{};
  // The same handle can initialise again after disposing, and gets slot 0 because the table is
  // empty.
  ASSERT_EQ(client.initBuffers(&again), STATUS_SUCCESS);
  EXPECT_EQ(again.clientSlot, 0u);
  EXPECT_EQ(ctx.clients.count, 1u);
  EXPECT_EQ(ctx.clients.entries[0].streamingFlag, 0);
  EXPECT_EQ(+bench.info().isStreamingEnabled, 1u);
}

// isStreamingEnabled follows whether the table holds any entry. When the last client leaves, its
// event is signalled.
TEST_F(ClientBuffers, StreamingIsOnWhileAnyClientIsInTheTable) {
  auto a = std::make_unique<Client>(bench);
  auto b = std::make_unique<Client>(bench);
  EXPECT_EQ(+bench.info().isStreamingEnabled, 0u);
  ASSERT_EQ(a->initBuffers(), STATUS_SUCCESS);
  EXPECT_EQ(+bench.info().isStreamingEnabled, 1u);
  ASSERT_EQ(b->initBuffers(), STATUS_SUCCESS);
  a->close();
  EXPECT_EQ(+bench.info().isStreamingEnabled, 1u);
  TestEvent &eventB = bench.events().event(b->lastBufferReadyEvent());
  const int before = eventB.sets();
  b->close();
  EXPECT_EQ(+bench.info().isStreamingEnabled, 0u);
  EXPECT_GT(eventB.sets(), before);
}

TEST_F(ClientBuffers, AFullTableRefusesTheNextClientWithoutMappingAnything) {
  std::vector<std::unique_ptr<Client>> clients;
  // Fills every slot; slots are handed out in order 0, 1, 2 and so on.
  for (ULONG i = 0; i < kClientSlots; ++i) {
    clients.push_back(std::make_unique<Client>(bench));
    InitBuffersOut out{};
    ASSERT_EQ(clients.back()->initBuffers(&out), STATUS_SUCCESS);
    ASSERT_EQ(out.clientSlot, i);
  }
  Client extra(bench);
  // The refusal happens before any view is mapped: the count stays at four per admitted client.
  EXPECT_EQ(extra.initBuffers(), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(extra.fileContext().clippedView, nullptr);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 4u * kClientSlots);
  // One place frees up: the newcomer gets the freed slot.
  clients[42]->close();
  InitBuffersOut out{};
  ASSERT_EQ(extra.initBuffers(&out), STATUS_SUCCESS);
  EXPECT_EQ(out.clientSlot, 42u);
}

}  // namespace
}  // namespace vorfluxtest
