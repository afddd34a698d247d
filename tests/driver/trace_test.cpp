// Traces: a failed status leaves a line a field engineer can read; streaming that works leaves none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_harness.h"
#include "kmsim/debug_output.h"

namespace vorfluxtest {
namespace {

// Searches every captured debug line for the text as a substring.
bool traced(const std::string &text) {
  for (const std::string &line : kmsim::debugOutput()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(Trace, ADeviceAtFullSpeedIsRefusedWithItsReason) {
  // Clearing before the bench exists captures the traces of driver load, add and start.
  kmsim::clearDebugOutput();
  Bench bench(sim::MixerVariant::fullSpeed);
  ASSERT_EQ(bench.add(), STATUS_SUCCESS);
  EXPECT_NE(bench.start(), STATUS_SUCCESS);
  // The streamed text names the expected status if the check fails.
  EXPECT_TRUE(traced("vorflux: high-speed check failed: 0xc0000184")) << "STATUS_INVALID_DEVICE_STATE";
}

TEST(Trace, RefusedIoControlsNameTheCodeAndStatus) {
  Bench bench;
  ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
  Client client(bench);
  // Clears after setup so only the traces of the calls below are checked.
  kmsim::clearDebugOutput();
  // An unknown control code is refused, and the trace gives the code in eight hex digits, the
  // client number and the status.
  EXPECT_EQ(client.ioctl(0x220018, nullptr, 0, nullptr, 0), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_TRUE(traced("I/O control 0x00220018 of client 0 refused: 0xc0000010"));

  DeviceMessageIn in{};
  in.id = kDevMsgBlockSamples;
  in.direction = kDevMsgSet;
  in.value[0] = 0;  // a block of 0 frames
  DeviceMessageOut out{};
  // A zero-frame block size is refused with STATUS_INTERNAL_ERROR and traced with its reason.
  EXPECT_EQ(client.ioctl(kIoCtlDeviceMessage, &in, sizeof(in), &out, sizeof(out)), STATUS_INTERNAL_ERROR);
  EXPECT_TRUE(traced("block size of 0 frames refused"));
}

TEST(Trace, AWorkingDeviceAndClientLeaveNoTrace) {
  kmsim::clearDebugOutput();
  {
    Bench bench;
    ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
    Client client(bench);
    ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  }
  EXPECT_EQ(kmsim::debugOutput(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorfluxtest
