// Surprise removal while clients hold the device: refused controls, deviceGone, views that last.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver_harness.h"
#include "kmsim/accounting.h"

namespace vorfluxtest {
namespace {

TEST(SurpriseRemoval, ClientsAreWokenRefusedAndKeepTheirViewsUntilTheyClose) {
  Bench bench;
  ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
  Client streaming(bench);
  Client monitor(bench);
  InitBuffersOut out{};
  ASSERT_EQ(streaming.initBuffers(&out), STATUS_SUCCESS);
  uint64_t monitorInfo = 0;
  ASSERT_EQ(monitor.getAsioInfo(&monitorInfo), STATUS_SUCCESS);
  TestEvent &event = bench.events().event(streaming.lastBufferReadyEvent());
  const int before = event.sets();
  auto *recordView = reinterpret_cast<volatile unsigned char *>(out.recordBuffer);
  bench.context().buffers.record[100] = 0x77;

  bench.surpriseRemove();

  EXPECT_GT(event.sets(), before);
  const auto *view = reinterpret_cast<const AsioInfo *>(out.asioInfo);
  EXPECT_EQ(+view->isStreamingEnabled, 0u);
  EXPECT_EQ(+view->deviceGone, 1);
  EXPECT_EQ(+reinterpret_cast<const AsioInfo *>(monitorInfo)->deviceGone, 1);

  const ULONG codes[] = {kIoCtlNegotiateThreadPriority, kIoCtlGetClientId,     kIoCtlInitBuffers,
                         kIoCtlRegisterPriorityThread,  kIoCtlDeviceMessage,   kIoCtlGetAsioInfo,
                         0x220018,                      kIoCtlDisposeOfBuffers, kIoCtlSetupMidiEvent};
  for (ULONG code : codes) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    std::array<uint8_t, 72> in{};
    std::array<uint8_t, 64> reply{};
    ULONG bytes = 99;
    EXPECT_EQ(streaming.ioctl(code, in.data(), in.size(), reply.data(), reply.size(), &bytes), STATUS_INVALID_HANDLE);
    EXPECT_EQ(bytes, 0u);
  }

  // Dispose was refused, so the views are still there and still show the buffers.
  EXPECT_EQ(recordView[100], 0x77);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 5u);
  streaming.close();
  monitor.close();
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 0u);
  bench.removeAndDestroy();
  expectNothingLeft();
}

// A single-interface device is removed like any other: its clients are told, and its I/O controls
// are refused from then on.
TEST(SurpriseRemoval, ReducedModeDeviceIsMarkedGoneAndRefusesIoControls) {
  Bench bench(sim::MixerVariant::singleInterface);
  ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
  Client monitor(bench);
  uint64_t address = 0;
  ASSERT_EQ(monitor.getAsioInfo(&address), STATUS_SUCCESS);
  bench.surpriseRemove();
  EXPECT_EQ(+reinterpret_cast<const AsioInfo *>(address)->deviceGone, 1);
  EXPECT_TRUE(bench.context().deviceRemoved);
  uint32_t id = 0;
  EXPECT_EQ(monitor.ioctl(kIoCtlGetClientId, nullptr, 0, &id, sizeof id), STATUS_INVALID_HANDLE);
  monitor.close();
  bench.removeAndDestroy();
  expectNothingLeft();
}

// Every wake a removal causes must find deviceGone already set: a client that reads 0 after
// waking would wait for blocks from a device that is gone instead of re-opening it.
TEST(SurpriseRemoval, EveryWakeOfTheRemovalFindsDeviceGoneSet) {
  Bench bench;
  ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
  Client client(bench);
  InitBuffersOut out{};
  ASSERT_EQ(client.initBuffers(&out), STATUS_SUCCESS);
  ASSERT_EQ(+bench.info().isStreamingEnabled, 1u);
  const auto *view = reinterpret_cast<const volatile AsioInfo *>(out.asioInfo);
  TestEvent &event = bench.events().event(client.lastBufferReadyEvent());
  std::vector<int> goneAtWake;
  event.onSet([&] { goneAtWake.push_back(view->deviceGone); });

  bench.surpriseRemove();

  ASSERT_FALSE(goneAtWake.empty());
  for (int gone : goneAtWake) EXPECT_EQ(gone, 1);
  event.onSet({});
  client.close();
  bench.removeAndDestroy();
  expectNothingLeft();
}

}  // namespace
}  // namespace vorfluxtest
