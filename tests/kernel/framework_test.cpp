// The framework as a driver sees it: device add, contexts, request routing and completion,
// buffers, parallel dispatch, timers, work items, accounting and injected faults.
#include <algorithm>
#include <thread>
#include <vector>

#include "kernel_fixture.h"

namespace {

TEST_F(KernelFixture, AddedDeviceHasZeroedTypedContextsAndAnEnabledInterface) {
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  EXPECT_TRUE(testDriverState().deviceContextWasZero);
  EXPECT_EQ(testDriverState().d0Entries, 1);
  auto interfaces = kmsim::deviceInterfaces(&kTestInterfaceGuid);
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_TRUE(interfaces[0].enabled);
  EXPECT_EQ(interfaces[0].symbolicLink, "\\\\?\\ROOT#KMTEST#0001#{7d3c1f8e-2b4a-4c6d-9e0f-a1b2c3d4e5f6}");
  EXPECT_EQ(kmsim::deviceForInterface(interfaces[0].symbolicLink), device_);

  open();
  EXPECT_TRUE(testDriverState().fileContextWasZero);
}

struct ControlCase {
  const char *name;
  ULONG code;
  ULONG inLength;
  ULONG outLength;
  NTSTATUS status;
  ULONG bytes;
};

class RequestCompletion : public KernelFixture, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(RequestCompletion, CompletesOnceWithStatusAndByteCount) {
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  kmsim::FileObject *file = open();
  const ControlCase &c = GetParam();
  ULONG input[4] = {41, 0, 0, 0};
  ULONG output[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  ULONG bytes = 12345;
  EXPECT_EQ(control(file, c.code, input, c.inLength, output, c.outLength, &bytes), c.status);
  EXPECT_EQ(bytes, c.bytes);
  if (c.status == STATUS_SUCCESS && c.code == kTestEcho) {
    EXPECT_EQ(output[0], 42u);
  }
  // Only the reported bytes come back to the caller.
  if (c.bytes == 0) {
    EXPECT_EQ(output[0], 0xFFFFFFFFu);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, RequestCompletion,
    ::testing::Values(ControlCase{"echo", kTestEcho, 4, 4, STATUS_SUCCESS, 4},
                      ControlCase{"echoLargerBuffers", kTestEcho, 16, 16, STATUS_SUCCESS, 4},
                      ControlCase{"shortInput", kTestEcho, 3, 4, STATUS_BUFFER_TOO_SMALL, 0},
                      ControlCase{"noInput", kTestEcho, 0, 4, STATUS_BUFFER_TOO_SMALL, 0},
                      ControlCase{"shortOutput", kTestEcho, 4, 2, STATUS_BUFFER_TOO_SMALL, 0},
                      ControlCase{"unknownCode", TEST_IOCTL(0x123), 4, 4, STATUS_INVALID_DEVICE_REQUEST, 0},
                      ControlCase{"callerContextShortOutput", kTestMapRegion, 0, 4, STATUS_BUFFER_TOO_SMALL, 0}),
    [](const ::testing::TestParamInfo<ControlCase> &info) { return std::string(info.param.name); });

TEST_F(KernelFixture, SecondCompletionIsReportedAndTheFirstCounts) {
  expectNoBugs_ = false;
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  kmsim::FileObject *file = open();
  ULONG bytes = 1;
  EXPECT_EQ(control(file, kTestCompleteTwice, nullptr, 0, nullptr, 0, &bytes), STATUS_SUCCESS);
  auto reports = bugs_.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("completed twice"), std::string::npos);
}

TEST_F(KernelFixture, CallerContextCodesRunBeforeQueueingOthersGoThroughTheQueue) {
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  kmsim::FileObject *file = open();
  ULONG64 address = 0;
  ULONG bytes = 0;
  ASSERT_EQ(control(file, kTestMapRegion, nullptr, 0, &address, 8, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(testDriverState().inCallerContextCalls, 1);
  EXPECT_EQ(testDriverState().queuedCalls, 0);
  ULONG value = 1, echoed = 0;
  ASSERT_EQ(control(file, kTestEcho, &value, 4, &echoed, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(testDriverState().inCallerContextCalls, 1);
  EXPECT_EQ(testDriverState().queuedCalls, 1);
  EXPECT_TRUE(testDriverState().queuedSawQueue);
}

TEST_F(KernelFixture, ParallelQueueRunsHandlersOfSeveralClientsAtOnce) {
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  constexpr int kClients = 3;
  std::vector<kmsim::FileObject *> files;
  for (int i = 0; i < kClients; ++i) files.push_back(open());
  std::vector<std::thread> clients;
  std::vector<NTSTATUS> results(kClients, STATUS_PENDING);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      ULONG bytes;
      results[i] = control(files[i], kTestWaitAtGate, nullptr, 0, nullptr, 0, &bytes);
    });
  }
  // All three handlers must be inside at the same time before anyone opens the gate.
  while (testDriverState().insideGate.load() < kClients) std::this_thread::yield();
  ULONG bytes;
  EXPECT_EQ(control(open(), kTestOpenGate, nullptr, 0, nullptr, 0, &bytes), STATUS_SUCCESS);
  for (auto &client : clients) client.join();
  EXPECT_EQ(testDriverState().mostInsideGate, kClients);
  for (NTSTATUS status : results) EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(KernelFixture, OneShotTimerFiresOnceAtItsDueTimeInVirtualTime) {
  kmsim::Clock &clock = kmsim::Clock::instance();
  clock.useVirtualTime();
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  kmsim::FileObject *file = open();
  uint64_t started = clock.now();
  ULONG ms = 3, bytes;
  ASSERT_EQ(control(file, kTestStartTimer, &ms, 4, nullptr, 0, &bytes), STATUS_SUCCESS);
  clock.advance(3 * kmsim::kTicksPerMillisecond - 1);
  EXPECT_EQ(testDriverState().timerFired, 0);
  clock.advance(1);
  EXPECT_EQ(testDriverState().timerFired, 1);
  EXPECT_EQ(testDriverState().timerFiredAt, started + 3 * kmsim::kTicksPerMillisecond);
  clock.advanceMs(100);
  EXPECT_EQ(testDriverState().timerFired, 1);
}

TEST_F(KernelFixture, WorkItemsOfADeviceRunOneAtATimeAndMayDeleteThemselves) {
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  kmsim::FileObject *file = open();
  size_t objectsBefore = kmsim::liveObjectCount();
  ULONG count = 6, bytes;
  ASSERT_EQ(control(file, kTestQueueWork, &count, 4, nullptr, 0, &bytes), STATUS_SUCCESS);
  kmsim::drainWorkItems();
  EXPECT_EQ(testDriverState().workDone, 6);
  EXPECT_EQ(testDriverState().mostWorkRunning, 1);
  EXPECT_TRUE(testDriverState().workParentWasDevice);
  EXPECT_EQ(kmsim::liveObjectCount(), objectsBefore);
}

TEST_F(KernelFixture, MappingIntoTheCallerGivesAnotherAddressOnTheSameBytes) {
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  kmsim::FileObject *file = open();
  ULONG64 address = 0;
  ULONG bytes = 0;
  ASSERT_EQ(control(file, kTestMapRegion, nullptr, 0, &address, 8, &bytes), STATUS_SUCCESS);
  ASSERT_EQ(bytes, 8u);
  auto *view = reinterpret_cast<volatile uint32_t *>(address);
  EXPECT_EQ(view[0], kTestRegionPattern);  // written by the driver through its system address
  view[0] = 0xC0FFEE;
  uint32_t seen = 0;
  ASSERT_EQ(control(file, kTestReadRegion, nullptr, 0, &seen, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(seen, 0xC0FFEEu);
  // The driver's own address differs from the caller's view.
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 1u);
  EXPECT_EQ(kmsim::memoryAccounting().systemMappings, 1u);
  kmsim::FileObject *second = open();
  ULONG64 secondAddress = 0;
  ASSERT_EQ(control(second, kTestMapRegion, nullptr, 0, &secondAddress, 8, &bytes), STATUS_SUCCESS);
  EXPECT_NE(secondAddress, address);
  EXPECT_EQ(reinterpret_cast<volatile uint32_t *>(secondAddress)[0], 0xC0FFEEu);
  closeFile(file);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 1u);
}

TEST_F(KernelFixture, EverythingIsReturnedWhenTheLastHandleGoesAfterRemoval) {
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  kmsim::FileObject *file = open();
  ULONG64 address = 0;
  ULONG bytes = 0;
  ASSERT_EQ(control(file, kTestMapRegion, nullptr, 0, &address, 8, &bytes), STATUS_SUCCESS);
  EXPECT_GT(kmsim::outstandingAllocations(), 0u);
  kmsim::surpriseRemove(device_);
  EXPECT_TRUE(kmsim::deviceInterfaces(&kTestInterfaceGuid).empty() ||
              !kmsim::deviceInterfaces(&kTestInterfaceGuid)[0].enabled);
  // The client's view stays readable until it closes its handle.
  EXPECT_EQ(reinterpret_cast<volatile uint32_t *>(address)[0], kTestRegionPattern);
  EXPECT_EQ(testDriverState().destroyed, 0);
  closeFile(file);
  EXPECT_EQ(testDriverState().destroyed, 1);
  EXPECT_EQ(kmsim::liveDeviceCount(), 0u);
  EXPECT_EQ(kmsim::outstandingAllocations(), 0u);
  EXPECT_EQ(kmsim::memoryAccounting().regions, 0u);
  EXPECT_EQ(kmsim::memoryAccounting().systemMappingsFreedWithPages, 0u);
  device_ = nullptr;
}

struct FaultCase {
  const char *name;
  kmsim::Fault fault;
  unsigned nth;
};

class DeviceAddFaults : public KernelFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DeviceAddFaults, SurfaceAsInsufficientResourcesAndLeaveNothing) {
  kmsim::failNth(GetParam().fault, GetParam().nth);
  kmsim::Device *device = nullptr;
  EXPECT_EQ(kmsim::addDevice(driver_, nullptr, "ROOT\\KMTEST\\0001", &device), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(device, nullptr);
  EXPECT_TRUE(kmsim::deviceInterfaces(&kTestInterfaceGuid).empty());
  EXPECT_EQ(kmsim::liveDeviceCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceAddFaults,
                         ::testing::Values(FaultCase{"pool", kmsim::Fault::PoolAllocation, 1},
                                           FaultCase{"pages", kmsim::Fault::MdlAllocation, 1},
                                           FaultCase{"deviceObject", kmsim::Fault::ObjectCreation, 1},
                                           FaultCase{"timerObject", kmsim::Fault::ObjectCreation, 3}),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST_F(KernelFixture, ShortPageSetIsSeenByTheDriver) {
  kmsim::shortenNthMdl(1, 4096);
  kmsim::Device *device = nullptr;
  EXPECT_EQ(kmsim::addDevice(driver_, nullptr, "ROOT\\KMTEST\\0001", &device), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(kmsim::liveDeviceCount(), 0u);
}

TEST_F(KernelFixture, FailedMappingIntoTheCallerSurfacesAndLeavesNoMapping) {
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  kmsim::FileObject *file = open();
  kmsim::failNth(kmsim::Fault::UserMapping, 1);
  ULONG64 address = 0;
  ULONG bytes = 0;
  EXPECT_EQ(control(file, kTestMapRegion, nullptr, 0, &address, 8, &bytes), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 0u);
  EXPECT_EQ(control(file, kTestMapRegion, nullptr, 0, &address, 8, &bytes), STATUS_SUCCESS);
}

TEST_F(KernelFixture, RequestsWaitWhileTheDeviceSleepsAndRunAfterWake) {
  ASSERT_EQ(addAndStart(), STATUS_SUCCESS);
  kmsim::FileObject *file = open();
  ASSERT_EQ(kmsim::sleepDevice(device_), STATUS_SUCCESS);
  std::atomic<bool> done{false};
  NTSTATUS result = STATUS_PENDING;
  std::thread client([&] {
    ULONG value = 7, echoed = 0, bytes;
    result = control(file, kTestEcho, &value, 4, &echoed, 4, &bytes);
    done = true;
  });
  // The request is held by the power-managed queue: the driver has not seen it.
  while (kmsim::requestsWaitingForPower(device_) == 0) std::this_thread::yield();
  EXPECT_FALSE(done.load());
  EXPECT_EQ(testDriverState().queuedCalls, 0);
  ASSERT_EQ(kmsim::wakeDevice(device_), STATUS_SUCCESS);
  client.join();
  EXPECT_EQ(result, STATUS_SUCCESS);
  EXPECT_EQ(testDriverState().queuedCalls, 1);
}

TEST_F(KernelFixture, SpinLockHoldsDispatchLevelAndMisuseIsReported) {
  expectNoBugs_ = false;
  WDFSPINLOCK lock;
  ASSERT_EQ(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock), STATUS_SUCCESS);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  WdfSpinLockAcquire(lock);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, TRUE);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -10000;
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);  // waiting at dispatch level
  WdfSpinLockAcquire(lock);                                               // taken twice
  WdfSpinLockRelease(lock);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  auto reports = bugs_.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("KeWaitForSingleObject"), std::string::npos);
  EXPECT_NE(reports[1].find("spin lock"), std::string::npos);
  WdfObjectDelete(lock);
}

}  // namespace
