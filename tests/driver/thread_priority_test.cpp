// Priority negotiation against the platform's thread records, and thread registration.
#include <gtest/gtest.h>

#include <vector>

#include "driver_harness.h"
#include "kmsim/thread_object.h"

namespace vorfluxtest {
namespace {

class ThreadPriority : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
    kmsim::InProcessCaller::setCurrentThreadPriority(kmsim::kThreadPriorityNormal);
  }
  void TearDown() override { kmsim::InProcessCaller::setCurrentThreadPriority(kmsim::kThreadPriorityNormal); }

  // Commits the offset of the priority byte the way the DLL does: alternate two priorities until
  // the search stops moving, then commit.
  void commitOffset(Client &client) {
    NegotiatePriorityOut out{};
    for (int call = 0; call < 20; ++call) {
      kmsim::InProcessCaller::setCurrentThreadPriority(call % 2 == 0 ? kmsim::kThreadPriorityTimeCritical
                                                                     : kmsim::kThreadPriorityNormal);
      ASSERT_EQ(client.negotiate(call == 19, &out), STATUS_SUCCESS);
    }
    ASSERT_EQ(out.offset, kmsim::kThreadPriorityOffset);
  }

  Bench bench;
};

TEST_F(ThreadPriority, SearchMovesOnWhileThePriorityChangesAndThenRests) {
  Client client(bench);
  struct Call {
    int windowsPriority;
    bool commit;
    uint32_t advanced;
    size_t offset;
  };
  // At normal priority the base-priority byte matches first; once the priority changes, only the
  // byte that follows it does.
  const Call calls[] = {
      {kmsim::kThreadPriorityNormal, false, 1, kmsim::kThreadBasePriorityOffset},
      {kmsim::kThreadPriorityTimeCritical, false, 1, kmsim::kThreadPriorityOffset},
      {kmsim::kThreadPriorityNormal, false, 0, kmsim::kThreadPriorityOffset},
      {kmsim::kThreadPriorityTimeCritical, false, 0, kmsim::kThreadPriorityOffset},
  };
  for (const Call &call : calls) {
    kmsim::InProcessCaller::setCurrentThreadPriority(call.windowsPriority);
    NegotiatePriorityOut out{};
    ULONG bytes = 0;
    NegotiatePriorityIn in{1, call.commit ? 1u : 0u};
    ASSERT_EQ(client.ioctl(kIoCtlNegotiateThreadPriority, &in, sizeof(in), &out, sizeof(out), &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(out.advanced, call.advanced);
    EXPECT_EQ(out.offset, call.offset);
  }
  // Nothing committed yet.
  EXPECT_EQ(bench.context().clients.priorityOffset, 0u);
  EXPECT_EQ(+bench.info().elevatedPriorityReady, 0);

  NegotiatePriorityOut out{};
  ASSERT_EQ(client.negotiate(true, &out), STATUS_SUCCESS);
  EXPECT_EQ(bench.context().clients.priorityOffset, kmsim::kThreadPriorityOffset);
  EXPECT_EQ(+bench.info().elevatedPriorityReady, 1);
}

// A byte that equals the thread's priority without following a change of it (here the base
// priority at normal priority) is never committed, however the calls are ordered; the real
// priority byte is, once it has followed a change.
TEST_F(ThreadPriority, OnlyAByteThatFollowedAPriorityChangeIsCommitted) {
  struct Case {
    const char *name;
    std::vector<int> priorities;  // one negotiation per entry; the last one commits
    NTSTATUS lastStatus;
  };
  const int normal = kmsim::kThreadPriorityNormal, critical = kmsim::kThreadPriorityTimeCritical;
  const Case cases[] = {
      {"commit on the first call", {normal}, STATUS_UNSUCCESSFUL},
      {"commit without a change", {normal, normal, normal}, STATUS_UNSUCCESSFUL},
      {"changed, then commit at the first match of the new position", {normal, critical}, STATUS_UNSUCCESSFUL},
      {"followed both priorities", {normal, critical, normal}, STATUS_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Client client(bench);
    NegotiatePriorityOut out{};
    NTSTATUS status = STATUS_SUCCESS;
    for (size_t call = 0; call < c.priorities.size(); ++call) {
      kmsim::InProcessCaller::setCurrentThreadPriority(c.priorities[call]);
      status = client.negotiate(call + 1 == c.priorities.size(), &out);
    }
    EXPECT_EQ(status, c.lastStatus);
    const bool committed = c.lastStatus == STATUS_SUCCESS;
    EXPECT_EQ(bench.context().clients.priorityOffset, committed ? kmsim::kThreadPriorityOffset : 0u);
    EXPECT_EQ(+bench.info().elevatedPriorityReady, committed ? 1 : 0);
  }
}

TEST_F(ThreadPriority, SearchPositionBelongsToEachClient) {
  Client first(bench);
  Client second(bench);
  NegotiatePriorityOut out{};
  kmsim::InProcessCaller::setCurrentThreadPriority(kmsim::kThreadPriorityTimeCritical);
  ASSERT_EQ(first.negotiate(false, &out), STATUS_SUCCESS);
  EXPECT_EQ(out.offset, kmsim::kThreadPriorityOffset);
  kmsim::InProcessCaller::setCurrentThreadPriority(kmsim::kThreadPriorityNormal);
  ASSERT_EQ(second.negotiate(false, &out), STATUS_SUCCESS);
  EXPECT_EQ(out.offset, kmsim::kThreadBasePriorityOffset);
}

TEST_F(ThreadPriority, RegisteringBeforeACommittedOffsetIsRefused) {
  Client client(bench);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  EXPECT_EQ(client.registerPriorityThread(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(bench.context().clients.entries[0].priorityByte, nullptr);
}

TEST_F(ThreadPriority, RegisteredByteIsThePriorityByteOfTheCallingThreadsRecord) {
  Client client(bench);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  commitOffset(client);
  ASSERT_EQ(client.registerPriorityThread(), STATUS_SUCCESS);

  unsigned char *record = client.caller().callingThread().record();
  ClientEntry &entry = bench.context().clients.entries[0];
  EXPECT_EQ(entry.priorityByte, record + kmsim::kThreadPriorityOffset);
  // A boost written through it reaches the platform's scheduler request for that thread.
  *entry.priorityByte = static_cast<UCHAR>(kmsim::kRealTimePriority);
  client.caller().pollBoosts();
  EXPECT_EQ(client.caller().boostRequests(), 1u);

  // The entry and its byte go with the client's buffers.
  ASSERT_EQ(client.dispose(), STATUS_SUCCESS);
  EXPECT_EQ(bench.context().clients.count, 0u);
  EXPECT_EQ(bench.context().clients.entries[0].priorityByte, nullptr);
}

TEST_F(ThreadPriority, RegisteringWithoutATableEntrySucceedsAndChangesNothing) {
  Client streaming(bench);
  Client monitor(bench);
  ASSERT_EQ(streaming.initBuffers(), STATUS_SUCCESS);
  commitOffset(monitor);
  EXPECT_EQ(monitor.registerPriorityThread(), STATUS_SUCCESS);
  EXPECT_EQ(bench.context().clients.entries[0].priorityByte, nullptr);
  EXPECT_EQ(bench.context().clients.count, 1u);
}

}  // namespace
}  // namespace vorfluxtest
