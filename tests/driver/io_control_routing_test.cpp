// Routing of I/O controls, unknown codes, buffer minimums and the device message's reply size.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "driver_harness.h"
#include "kmsim/accounting.h"

namespace vorfluxtest {
namespace {

// Every test starts from a device that has been added and started.
class IoControlRouting : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS); }
  Bench bench;
};

TEST_F(IoControlRouting, UnassignedAndUnknownCodesAreRefused) {
  Client client(bench);
  // The codes mix unassigned ones next to the driver's own with foreign and malformed ones. All
  // must be refused with zero bytes reported.
  const ULONG codes[] = {0x220018, 0x220024, 0x220000 + 4 * 100, 0x120004, 0x220003, 0};
  for (ULONG code : codes) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    std::array<uint8_t, 64> in{};
    std::array<uint8_t, 64> out{};
    // Starts at 99 so that the 0 checked below shows the driver wrote the count.
    ULONG bytes = 99;
    EXPECT_EQ(client.ioctl(code, in.data(), in.size(), out.data(), out.size(), &bytes), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(bytes, 0u);
  }
}

TEST_F(IoControlRouting, AFailedDeviceMessageStillReturnsSixtyFourBytes) {
  Client client(bench);
  DeviceMessageIn in{};
  in.id = 66;
  // Direction 2 makes the message fail with STATUS_INTERNAL_ERROR, yet the 64-byte reply length is
  // still reported.
  in.direction = 2;  // neither GET nor SET
  std::array<uint8_t, 64> out{};
  ULONG bytes = 0;
  EXPECT_EQ(client.ioctl(kIoCtlDeviceMessage, &in, sizeof(in), out.data(), out.size(), &bytes), STATUS_INTERNAL_ERROR);
  EXPECT_EQ(bytes, 64u);
}

TEST_F(IoControlRouting, ShortBuffersFailWithTheFrameworksStatus) {
  struct Case {
    const char *name;
    ULONG code;
    ULONG inLength;
    ULONG outLength;
  };
  // Each case is one byte below a minimum: id output 4, status output 8, init input 8 and output
  // 36, MIDI input 8, negotiate input and output 8, device message input 72 and output 64.
  const Case cases[] = {
      {"client id output", kIoCtlGetClientId, 0, 3},
      {"asio info output", kIoCtlGetAsioInfo, 0, 7},
      {"init input", kIoCtlInitBuffers, 7, 36},
      {"midi event input", kIoCtlSetupMidiEvent, 7, 0},
      {"negotiate input", kIoCtlNegotiateThreadPriority, 7, 8},
      {"negotiate output", kIoCtlNegotiateThreadPriority, 8, 7},
      {"device message input", kIoCtlDeviceMessage, 71, 64},
      {"device message output", kIoCtlDeviceMessage, 72, 63},
  };
  Client client(bench);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 128> in{};
    // A real event is placed at the start of each input so the size alone causes the failure. No
    // reference may be kept afterwards.
    const uint64_t event = bench.events().create();
    std::memcpy(in.data(), &event, sizeof(event));
    std::array<uint8_t, 128> out{};
    ULONG bytes = 99;
    EXPECT_EQ(client.ioctl(c.code, in.data(), c.inLength, out.data(), c.outLength, &bytes), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(bytes, 0u);
  }
  EXPECT_EQ(kmsim::liveEventReferences(), 0u);
}

TEST_F(IoControlRouting, InitialisationWithAShortOutputKeepsItsViewsForTheRetry) {
  Client client(bench);
  const uint64_t event = bench.events().create();
  InitBuffersIn in{event};
  std::array<uint8_t, 64> out{};
  // One byte below 36. The four views are already mapped when the size check fails, but no table
  // entry is added.
  EXPECT_EQ(client.ioctl(kIoCtlInitBuffers, &in, sizeof(in), out.data(), 35), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 4u);
  EXPECT_EQ(bench.context().clients.count, 0u);

  InitBuffersOut result{};
  // The retry reuses the four views instead of mapping again.
  ASSERT_EQ(client.initBuffers(event, &result), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 4u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(client.fileContext().clippedView), result.clippedPlaybackBuffer);
}

TEST_F(IoControlRouting, EveryHandleGetsTheNextClientId) {
  Client a(bench);
  Client b(bench);
  Client c(bench);
  Client *clients[] = {&a, &b, &c};
  // Ids come out 0, 1, 2 in the order the clients were made and asked, each as 4 bytes.
  for (ULONG i = 0; i < 3; ++i) {
    ULONG id = 99;
    ULONG bytes = 0;
    ASSERT_EQ(clients[i]->ioctl(kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(id, i);
  }
}

// The status record is mapped once per handle: a repeat call returns the same 8-byte address, and
// buffer setup reuses it.
TEST_F(IoControlRouting, AsioInfoIsMappedOncePerClient) {
  Client client(bench);
  uint64_t first = 0;
  uint64_t second = 0;
  ULONG bytes = 0;
  ASSERT_EQ(client.ioctl(kIoCtlGetAsioInfo, nullptr, 0, &first, sizeof(first), &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 8u);
  ASSERT_EQ(client.getAsioInfo(&second), STATUS_SUCCESS);
  EXPECT_EQ(first, second);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 1u);
  // The record initialised later reuses the same view.
  InitBuffersOut out{};
  ASSERT_EQ(client.initBuffers(&out), STATUS_SUCCESS);
  EXPECT_EQ(out.asioInfo, first);
}

}  // namespace
}  // namespace vorfluxtest
