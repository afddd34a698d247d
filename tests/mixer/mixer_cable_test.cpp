// Leaving and rejoining the bus: command 22 re-enumerates the device; unplug and replug.
// (Command 23 and the boot loader: mixer_boot_loader_test.cpp.)
#include <gtest/gtest.h>

#include "mixer_test_host.h"
#include "vorflux/wire_protocol.h"

namespace {

using mixertest::MixerFixture;
using Events = std::vector<std::string>;

TEST_F(MixerFixture, UpdateFinishedLeavesTheBootLoaderAndReenumerates) {
  mixer.setReenumerationDelayMs(100);
  mixer.firmware().setBootMode(true);
  const uint8_t note[] = {0x90, 48, 0x7F};
  mixer.sendHidi(note, sizeof note);
  ASSERT_EQ(send(kCmdUpdateFinished), usbsim::PacketResult::ok);
  EXPECT_TRUE(host.cableEvents().empty()) << "the write completes before the firmware restarts";
  EXPECT_FALSE(mixer.firmware().bootMode());

  advanceMs(1);
  EXPECT_EQ(host.cableEvents(), Events{"detached"});
  EXPECT_FALSE(mixer.onBus());
  EXPECT_EQ(send(kCmdFirmwareVersion), usbsim::PacketResult::deviceNotResponding);
  EXPECT_TRUE(drain().empty()) << "packets queued before the restart are gone";

  advanceMs(99);
  EXPECT_EQ(host.cableEvents(), Events{"detached"});
  advanceMs(1);
  EXPECT_EQ(host.cableEvents(), (Events{"detached", "reattached"}));
  EXPECT_TRUE(mixer.onBus());
  EXPECT_EQ(mixer.reenumerations(), 1u);
  send(kCmdBootDeviceState);
  auto packets = drain();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0][5], 0);
}

TEST_F(MixerFixture, UnplugSilencesTheDeviceUntilReplug) {
  mixer.unplug();
  EXPECT_EQ(host.cableEvents(), Events{"detached"});
  EXPECT_EQ(send(kCmdFirmwareVersion), usbsim::PacketResult::deviceNotResponding);
  EXPECT_FALSE(mixer.moveControl(12, 1));
  uint8_t buffer[336];
  size_t length = 99;
  EXPECT_EQ(mixer.isochronousIn(sim::kAudioInEndpoint, 100, 0, buffer, sizeof buffer, &length),
            usbsim::PacketResult::deviceNotResponding);
  EXPECT_EQ(length, 0u);
  mixer.unplug();
  EXPECT_EQ(host.cableEvents().size(), 1u) << "a second unplug is no event";

  mixer.replug();
  EXPECT_EQ(host.cableEvents(), (Events{"detached", "reattached"}));
  send(kCmdFirmwareVersion);
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(MixerFixture, UnplugDuringReenumerationKeepsTheDeviceAway) {
  send(kCmdUpdateFinished);
  advanceMs(1);
  mixer.unplug();
  advanceMs(1000);
  EXPECT_EQ(host.cableEvents(), Events{"detached"});
  EXPECT_FALSE(mixer.onBus());
  mixer.replug();
  EXPECT_TRUE(mixer.onBus());
}

}  // namespace
