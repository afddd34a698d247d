// The caller's side: events referenced by handle and signalled by the driver, and the thread
// record with its priority byte.
#include <sched.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "kernel_fixture.h"
#include "kmsim/thread_object.h"
#include "win32sim/fifo_priorities.h"

namespace {

class FakeEvent : public kmsim::ExternalEvent {
 public:
  void set() override { signalled = true; }
  void reset() override { signalled = false; }
  bool isSet() const override { return signalled; }
  bool wait(uint32_t) override { return signalled; }
  std::atomic<bool> signalled{false};
};

class CallerFixture : public KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    auto *events = &events_;
    caller_ = std::make_shared<kmsim::InProcessCaller>(
        [events](uint64_t handle, std::shared_ptr<kmsim::ExternalEvent> *event) -> NTSTATUS {
          auto found = events->find(handle);
          if (found == events->end()) return STATUS_INVALID_HANDLE;
          *event = found->second;
          return STATUS_SUCCESS;
        });
    ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  }
  std::map<uint64_t, std::shared_ptr<FakeEvent>> events_;
};

TEST_F(CallerFixture, DriverSignalsAnEventItReferencedByHandle) {
  auto event = std::make_shared<FakeEvent>();
  events_[0x44] = event;
  kmsim::FileObject *file = open();
  uint64_t handle = 0x44;
  ULONG bytes;
  ASSERT_EQ(control(file, kTestReferenceEvent, &handle, 8, nullptr, 0, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::liveEventReferences(), 1u);
  EXPECT_FALSE(event->signalled);
  ASSERT_EQ(control(file, kTestSignalEvent, nullptr, 0, nullptr, 0, &bytes), STATUS_SUCCESS);
  EXPECT_TRUE(event->signalled);
  closeFile(file);  // the driver drops its reference at cleanup
  EXPECT_EQ(kmsim::liveEventReferences(), 0u);
}

TEST_F(CallerFixture, UnknownHandleIsAnInvalidHandle) {
  kmsim::FileObject *file = open();
  uint64_t handle = 0x48;
  ULONG bytes;
  EXPECT_EQ(control(file, kTestReferenceEvent, &handle, 8, nullptr, 0, &bytes), STATUS_INVALID_HANDLE);
  EXPECT_EQ(kmsim::liveEventReferences(), 0u);
}

struct PriorityCase {
  int windowsPriority;
  ULONG kernelPriority;
};

class ThreadPriority : public CallerFixture, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(ThreadPriority, RecordByteAndQueryFollowTheCallersPriority) {
  kmsim::FileObject *file = open();
  kmsim::InProcessCaller::setCurrentThreadPriority(GetParam().windowsPriority);
  ULONG words[2] = {};
  ULONG bytes;
  ASSERT_EQ(control(file, kTestThreadPriority, nullptr, 0, words, 8, &bytes), STATUS_SUCCESS);
  kmsim::InProcessCaller::setCurrentThreadPriority(kmsim::kThreadPriorityNormal);
  EXPECT_EQ(words[0], GetParam().kernelPriority);
  EXPECT_EQ(words[1], GetParam().kernelPriority);
}

INSTANTIATE_TEST_SUITE_P(Priorities, ThreadPriority,
                         ::testing::Values(PriorityCase{0, 8}, PriorityCase{2, 10}, PriorityCase{15, 15},
                                           PriorityCase{-15, 1}),
                         [](const ::testing::TestParamInfo<PriorityCase> &info) {
                           return "windows" + std::to_string(info.param.windowsPriority + 100);
                         });

// The boost raises the thread on the host's scheduler above every time-critical thread (the
// streaming threads of other processes) and below the hardware's; it never lowers a thread that
// already runs higher. Runs in a thread of its own, which then ends: the test process keeps its
// own scheduling.
struct BoostCase {
  const char *name;
  int startFifo;     // the thread's SCHED_FIFO priority before the boost (0: ordinary)
  int expectedFifo;  // after it
};

class RealTimeBoost : public CallerFixture, public ::testing::WithParamInterface<BoostCase> {};

TEST_P(RealTimeBoost, TheBoostedThreadRunsAboveTimeCriticalThreads) {
  const BoostCase &c = GetParam();
  int policy = -1;
  int priority = -1;
  bool permitted = true;
  std::thread([&] {
    if (c.startFifo != 0) {
      sched_param start{};
      start.sched_priority = c.startFifo;
      if (sched_setscheduler(0, SCHED_FIFO, &start) != 0) {
        permitted = false;
        return;
      }
    }
    kmsim::ThreadObject *thread;
    {
      kmsim::ScopedCallerContext scope(caller_);
      thread = kmsim::ThreadObject::fromRecord(KeGetCurrentThread());
    }
    thread->record()[kmsim::kThreadPriorityOffset] = 31;
    kmsim::pollThreadBoosts();
    sched_param now{};
    policy = sched_getscheduler(0);
    if (sched_getparam(0, &now) == 0) priority = now.sched_priority;
  }).join();
  if (!permitted || (c.startFifo == 0 && policy != SCHED_FIFO)) GTEST_SKIP() << "no real-time scheduling here";
  EXPECT_EQ(policy, SCHED_FIFO);
  EXPECT_EQ(priority, c.expectedFifo);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealTimeBoost,
    ::testing::Values(BoostCase{"FromAnOrdinaryThread", 0, win32sim::kRealTimeBoostFifoPriority},
                      BoostCase{"FromTimeCritical", win32sim::kTimeCriticalFifoPriority,
                                win32sim::kRealTimeBoostFifoPriority},
                      BoostCase{"NeverLowered", win32sim::kRealTimeBoostFifoPriority + 10,
                                win32sim::kRealTimeBoostFifoPriority + 10}),
    [](const ::testing::TestParamInfo<BoostCase> &info) { return std::string(info.param.name); });

TEST_F(CallerFixture, WritingTheRealTimeValueAsksForABoostOnce) {
  kmsim::ThreadObject *thread;
  {
    kmsim::ScopedCallerContext scope(caller_);
    thread = kmsim::ThreadObject::fromRecord(KeGetCurrentThread());
  }
  ASSERT_NE(thread, nullptr);
  // Only platform memory: the record is 1 KiB and the byte lies inside it.
  thread->record()[kmsim::kThreadPriorityOffset] = 31;
  kmsim::pollThreadBoosts();
  kmsim::pollThreadBoosts();
  EXPECT_EQ(caller_->boostRequests(), 1u);
  EXPECT_EQ(KeQueryPriorityThread(reinterpret_cast<PKTHREAD>(thread->record())), 31);
}

}  // namespace
