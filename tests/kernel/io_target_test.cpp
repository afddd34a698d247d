// Requests sent to an I/O target kind that another stand-in would provide: completion routine,
// time-outs, cancellation on stop, refused sends, reuse, sends racing a stop.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_fixture.h"
#include "kmsim/io_target.h"

namespace {

// Holds what it is sent until the test completes it; cancelling completes with STATUS_CANCELLED.
class HoldingTarget : public kmsim::IoTarget {
 public:
  NTSTATUS startRequest(WDFREQUEST request) override {
    if (refuse != STATUS_SUCCESS) return refuse;
    held.push_back(request);
    return STATUS_PENDING;
  }
  void cancelRequest(WDFREQUEST request) override {
    auto it = std::find(held.begin(), held.end(), request);
    if (it == held.end()) return;
    held.erase(it);
    kmsim::completeSentRequest(request, STATUS_CANCELLED, 0);
  }
  void completeFirst(NTSTATUS status, ULONG_PTR information) {
    WDFREQUEST request = held.front();
    held.erase(held.begin());
    kmsim::completeSentRequest(request, status, information);
  }
  std::vector<WDFREQUEST> held;
  NTSTATUS refuse = STATUS_SUCCESS;
};

struct Completion {
  int calls = 0;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  KIRQL irql = PASSIVE_LEVEL;
  WDFIOTARGET target = nullptr;
};

VOID onComplete(WDFREQUEST, WDFIOTARGET Target, PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context) {
  auto *completion = static_cast<Completion *>(Context);
  ++completion->calls;
  completion->status = Params->IoStatus.Status;
  completion->information = Params->IoStatus.Information;
  completion->irql = KeGetCurrentIrql();
  completion->target = Target;
}

class IoTargetFixture : public KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    kmsim::Clock::instance().useVirtualTime();
    ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = kmsim::deviceHandle(device_);
    ASSERT_EQ(kmsim::createObject(&attributes, nullptr, &target_), STATUS_SUCCESS);
    ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, target_->handleAs<WDFIOTARGET>(), &request_), STATUS_SUCCESS);
    WdfRequestSetCompletionRoutine(request_, onComplete, &completion_);
  }

  BOOLEAN send(LONGLONG timeout = 0) {
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    if (timeout) WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, timeout);
    return WdfRequestSend(request_, target_->handleAs<WDFIOTARGET>(), &options);
  }

  void reuse() {
    WDF_REQUEST_REUSE_PARAMS params;
    WDF_REQUEST_REUSE_PARAMS_INIT(&params, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    ASSERT_EQ(WdfRequestReuse(request_, &params), STATUS_SUCCESS);
  }

  HoldingTarget *target_ = nullptr;
  WDFREQUEST request_ = nullptr;
  Completion completion_;
};

TEST_F(IoTargetFixture, CompletionRoutineRunsOnceAtDispatchLevelWithTheTargetsResult) {
  ASSERT_TRUE(send());
  EXPECT_EQ(target_->requestsInFlight(), 1u);
  EXPECT_EQ(completion_.calls, 0);
  target_->completeFirst(STATUS_SUCCESS, 64);
  EXPECT_EQ(completion_.calls, 1);
  EXPECT_EQ(completion_.status, STATUS_SUCCESS);
  EXPECT_EQ(completion_.information, 64u);
  EXPECT_EQ(completion_.irql, DISPATCH_LEVEL);
  EXPECT_EQ(completion_.target, target_->handleAs<WDFIOTARGET>());
  EXPECT_EQ(WdfRequestGetStatus(request_), STATUS_SUCCESS);
  EXPECT_EQ(target_->requestsInFlight(), 0u);
  reuse();
  ASSERT_TRUE(send());
  target_->completeFirst(STATUS_UNSUCCESSFUL, 0);
  EXPECT_EQ(completion_.calls, 2);
  EXPECT_EQ(completion_.status, STATUS_UNSUCCESSFUL);
}

TEST_F(IoTargetFixture, TimedOutRequestIsCancelledAndReportsTimeout) {
  ASSERT_TRUE(send(WDF_REL_TIMEOUT_IN_MS(500)));
  kmsim::Clock::instance().advanceMs(499);
  EXPECT_EQ(completion_.calls, 0);
  kmsim::Clock::instance().advanceMs(1);
  EXPECT_EQ(completion_.calls, 1);
  EXPECT_EQ(completion_.status, STATUS_IO_TIMEOUT);
}

TEST_F(IoTargetFixture, StoppingWithCancelCompletesWhatIsInFlightAndRefusesNewSends) {
  ASSERT_TRUE(send());
  WdfIoTargetStop(target_->handleAs<WDFIOTARGET>(), WdfIoTargetCancelSentIo);
  EXPECT_EQ(completion_.calls, 1);
  EXPECT_EQ(completion_.status, STATUS_CANCELLED);
  reuse();
  EXPECT_FALSE(send());
  EXPECT_EQ(WdfRequestGetStatus(request_), STATUS_INVALID_DEVICE_STATE);
  // A refused request is completed by the driver, which runs its completion routine.
  WdfRequestComplete(request_, WdfRequestGetStatus(request_));
  EXPECT_EQ(completion_.calls, 2);
  EXPECT_EQ(completion_.status, STATUS_INVALID_DEVICE_STATE);
  reuse();
  ASSERT_EQ(WdfIoTargetStart(target_->handleAs<WDFIOTARGET>()), STATUS_SUCCESS);
  EXPECT_TRUE(send());
  target_->completeFirst(STATUS_SUCCESS, 0);
}

TEST_F(IoTargetFixture, SynchronousSendAtDispatchLevelIsReportedAndNotSent) {
  expectNoBugs_ = false;
  WDFSPINLOCK lock;
  ASSERT_EQ(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock), STATUS_SUCCESS);
  WdfSpinLockAcquire(lock);
  WDF_REQUEST_SEND_OPTIONS options;
  WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
  EXPECT_FALSE(WdfRequestSend(request_, target_->handleAs<WDFIOTARGET>(), &options));
  WdfSpinLockRelease(lock);
  WdfObjectDelete(lock);
  EXPECT_EQ(target_->requestsInFlight(), 0u);
  auto reports = bugs_.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("WdfRequestSend"), std::string::npos) << reports[0];
}

TEST_F(IoTargetFixture, TargetRefusalReturnsFalseWithItsStatus) {
  target_->refuse = STATUS_INVALID_PARAMETER;
  EXPECT_FALSE(send());
  EXPECT_EQ(WdfRequestGetStatus(request_), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(completion_.calls, 0);
  EXPECT_EQ(target_->requestsInFlight(), 0u);
}

TEST_F(IoTargetFixture, SendingACompletedRequestWithoutReuseIsReported) {
  expectNoBugs_ = false;
  ASSERT_TRUE(send());
  target_->completeFirst(STATUS_SUCCESS, 0);
  EXPECT_FALSE(send());
  ASSERT_EQ(bugs_.reports().size(), 1u);
  EXPECT_NE(bugs_.reports()[0].find("WdfRequestReuse"), std::string::npos);
}

TEST_F(IoTargetFixture, DeletingTheDeviceCancelsRequestsStillInFlight) {
  ASSERT_TRUE(send());
  kmsim::surpriseRemove(device_);
  device_ = nullptr;
  EXPECT_EQ(completion_.calls, 1);
  EXPECT_EQ(completion_.status, STATUS_CANCELLED);
}

// Like HoldingTarget, from any thread; it yields before taking a request so that a stop often
// lands while a send is still being taken.
class SharedHoldingTarget : public kmsim::IoTarget {
 public:
  NTSTATUS startRequest(WDFREQUEST request) override {
    std::this_thread::yield();
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(request);
    return STATUS_PENDING;
  }
  void cancelRequest(WDFREQUEST request) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = std::find(held_.begin(), held_.end(), request);
      if (it == held_.end()) return;
      held_.erase(it);
    }
    kmsim::completeSentRequest(request, STATUS_CANCELLED, 0);
  }

 private:
  std::mutex mutex_;
  std::vector<WDFREQUEST> held_;
};

// A send that slipped past a stopping target would stay held: the stop, or the synchronous
// sender, would then wait for ever. Every send is either refused or cancelled by a stop.
TEST_F(IoTargetFixture, SendsRacingStopAreRefusedOrCancelled) {
  constexpr int kSenders = 4;
  constexpr int kSendsEach = 1000;
  constexpr int kStopCycles = 1000;
  SharedHoldingTarget *target = nullptr;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = kmsim::deviceHandle(device_);
  ASSERT_EQ(kmsim::createObject(&attributes, nullptr, &target), STATUS_SUCCESS);
  const WDFIOTARGET handle = target->handleAs<WDFIOTARGET>();

  struct Sender {
    WDFREQUEST request = nullptr;
    int cancelled = 0;
    int refused = 0;
    int other = 0;
  };
  std::vector<Sender> senders(kSenders);
  for (Sender &sender : senders)
    ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, handle, &sender.request), STATUS_SUCCESS);

  // All threads begin together, so the stops meet the sends.
  std::atomic<int> ready{0};
  auto waitForAll = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < kSenders + 1) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  for (Sender &sender : senders) {
    threads.emplace_back([&sender, handle, &waitForAll] {
      waitForAll();
      for (int i = 0; i < kSendsEach; ++i) {
        WDF_REQUEST_REUSE_PARAMS reuse;
        WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
        if (!NT_SUCCESS(WdfRequestReuse(sender.request, &reuse))) ++sender.other;
        WDF_REQUEST_SEND_OPTIONS options;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
        const BOOLEAN sent = WdfRequestSend(sender.request, handle, &options);
        const NTSTATUS status = WdfRequestGetStatus(sender.request);
        if (sent && status == STATUS_CANCELLED) ++sender.cancelled;
        else if (!sent && status == STATUS_INVALID_DEVICE_STATE) ++sender.refused;
        else ++sender.other;
        if (!sent) std::this_thread::yield();  // gives the stopper a turn to start the target
      }
    });
  }
  threads.emplace_back([handle, &waitForAll] {
    waitForAll();
    for (int i = 0; i < kStopCycles; ++i) {
      WdfIoTargetStop(handle, WdfIoTargetCancelSentIo);
      WdfIoTargetStart(handle);
      std::this_thread::yield();  // lets senders in while the target is started
    }
    // Stopped at the end, so the senders' remaining sends are refused and they finish.
    WdfIoTargetStop(handle, WdfIoTargetCancelSentIo);
  });
  for (std::thread &thread : threads) thread.join();

  EXPECT_EQ(target->requestsInFlight(), 0u);
  for (const Sender &sender : senders) {
    EXPECT_EQ(sender.cancelled + sender.refused, kSendsEach);
    EXPECT_EQ(sender.other, 0);
  }
}

}  // namespace
