// The IRQL rules a verifier enforces: a queue presents at the level its execution level allows,
// and a call that Windows allows only at passive or APC level is reported, naming the call, when
// it is made at dispatch level (here: under a spin lock).
#include <functional>
#include <string>

#include "kernel_fixture.h"

namespace {

struct QueueLevelCase {
  const char *name;
  bool passiveQueue;
  KIRQL expected;
};

class QueueLevel : public KernelFixture, public ::testing::WithParamInterface<QueueLevelCase> {};

TEST_P(QueueLevel, QueuedHandlerRunsAtTheQueuesLevel) {
  testDriverState().passiveQueue = GetParam().passiveQueue;
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  ULONG value = 1, echoed = 0, bytes = 0;
  ASSERT_EQ(control(open(), kTestEcho, &value, 4, &echoed, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(testDriverState().queuedIrql, GetParam().expected);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);  // the caller's thread is back at passive level
}

INSTANTIATE_TEST_SUITE_P(Levels, QueueLevel,
                         ::testing::Values(QueueLevelCase{"passiveQueueAttributes", true, PASSIVE_LEVEL},
                                           QueueLevelCase{"inheritedFromDispatchDevice", false, DISPATCH_LEVEL}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(KernelFixture, BlockingWaitInADispatchLevelQueueIsReportedAndDoesNotHang) {
  expectNoBugs_ = false;
  testDriverState().passiveQueue = false;
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  ULONG bytes;
  EXPECT_EQ(control(open(), kTestWaitAtGate, nullptr, 0, nullptr, 0, &bytes), STATUS_SUCCESS);
  auto reports = bugs_.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("KeWaitForSingleObject"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("DISPATCH_LEVEL"), std::string::npos) << reports[0];
}

struct PassiveCall {
  const char *name;
  const char *reported;  // the call named in the report; nullptr: allowed at dispatch level
  std::function<void()> call;
};

class CallsAtDispatchLevel : public KernelFixture, public ::testing::WithParamInterface<PassiveCall> {};

TEST_P(CallsAtDispatchLevel, AreReportedNamingTheCall) {
  expectNoBugs_ = false;
  WDFSPINLOCK lock;
  ASSERT_EQ(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock), STATUS_SUCCESS);
  WdfSpinLockAcquire(lock);
  GetParam().call();
  WdfSpinLockRelease(lock);
  WdfObjectDelete(lock);
  auto reports = bugs_.reports();
  if (!GetParam().reported) {
    EXPECT_TRUE(reports.empty()) << reports[0];
    return;
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(GetParam().reported), std::string::npos) << reports[0];
}

LARGE_INTEGER relativeMs(LONGLONG ms) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -10000 * ms;
  return timeout;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallsAtDispatchLevel,
    ::testing::Values(
        PassiveCall{"waitWithTimeout", "KeWaitForSingleObject",
                    [] {
                      KEVENT event;
                      KeInitializeEvent(&event, NotificationEvent, TRUE);
                      LARGE_INTEGER timeout = relativeMs(50);
                      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
                    }},
        PassiveCall{"waitWithoutTimeout", "KeWaitForSingleObject",
                    [] {
                      KEVENT event;
                      KeInitializeEvent(&event, NotificationEvent, TRUE);
                      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
                    }},
        PassiveCall{"pollWithZeroTimeout", nullptr,
                    [] {
                      KEVENT event;
                      KeInitializeEvent(&event, NotificationEvent, FALSE);
                      LARGE_INTEGER zero;
                      zero.QuadPart = 0;
                      EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
                    }},
        PassiveCall{"delayExecution", "KeDelayExecutionThread",
                    [] {
                      LARGE_INTEGER interval = relativeMs(1);
                      KeDelayExecutionThread(KernelMode, FALSE, &interval);
                    }},
        PassiveCall{"referenceByHandle", "ObReferenceObjectByHandle",
                    [] {
                      PVOID object = nullptr;
                      ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x44), SYNCHRONIZE, *ExEventObjectType,
                                                UserMode, &object, nullptr);
                      EXPECT_EQ(object, nullptr);
                    }},
        PassiveCall{"pagedPool", "ExAllocatePoolWithTag",
                    [] { EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 16, kTestPoolTag), nullptr); }},
        PassiveCall{"nonPagedPool", nullptr,
                    [] {
                      PVOID memory = ExAllocatePoolWithTag(NonPagedPool, 16, kTestPoolTag);
                      EXPECT_NE(memory, nullptr);
                      ExFreePoolWithTag(memory, kTestPoolTag);
                    }},
        PassiveCall{"pagesForMdl", "MmAllocatePagesForMdl", [] {
                      PHYSICAL_ADDRESS low, high, skip;
                      low.QuadPart = 0;
                      high.QuadPart = 0xFFFFFFFF;
                      skip.QuadPart = 0;
                      EXPECT_EQ(MmAllocatePagesForMdl(low, high, skip, 4096), nullptr);
                    }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
