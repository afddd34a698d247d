// The firmware's command table: every command with a reply answers with its own code and the
// protocol tag within the reply delay; commands without a reply take effect and say nothing.
#include <gtest/gtest.h>

#include "mixer_test_host.h"
#include "sim/flash_memory.h"
#include "vorflux/wire_protocol.h"

namespace {

using mixertest::MixerFixture;
using mixertest::payloadOf;
using mixertest::tagOf;

struct ReplyCase {
  const char *name;
  uint8_t code;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> reply;  // expected first bytes of the reply payload
};

std::vector<ReplyCase> replyCases() {
  const auto factory = sim::factoryFirmwarePayload();
  std::vector<uint8_t> tableRead = {0x00, 0x00, 0x40, 0x00, 12};
  for (size_t i = 0; i < 12; ++i) tableRead.push_back(factory[i]);
  return {
      {"firmware version 2.21 build 258", kCmdFirmwareVersion, {}, {2, 21, 0, 0, 1, 2}},
      {"boot state: running firmware", kCmdBootDeviceState, {}, {0}},
      {"flash read of the section table", kCmdFlashRead, {0x00, 0x00, 0x40, 0x00, 12}, tableRead},
      {"alternate product id", kCmdAlternateProductId, {}, {0x18, 0x01}},
      {"normal product id", kCmdNormalProductId, {}, {0x17, 0x01}},
      {"setting word echoed", kCmdSettingWord, {0x34, 0x12}, {0x34, 0x12}},
      {"port status: port 1, other port free", kCmdPortStatus, {}, {0, 0}},
  };
}

class MixerCommandReplies : public MixerFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MixerCommandReplies, EachCommandIsAnsweredWithItsCodeAndTagAfterTheDelay) {
  const uint32_t delayMs = GetParam();
  mixer.messages().setReplyDelayMs(sim::MessagePipe::kAnyCommand, delayMs);
  for (const auto &c : replyCases()) {
    SCOPED_TRACE(c.name);
    const int announcedBefore = host.announcements;
    ASSERT_EQ(send(c.code, c.payload), usbsim::PacketResult::ok);
    if (delayMs > 0) {
      advanceMs(delayMs - 1);
      EXPECT_TRUE(drain().empty()) << "reply came early";
      advanceMs(1);
    }
    auto packets = drain();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0][0], c.code);
    EXPECT_EQ(tagOf(packets[0]), kDeviceProtocolTag);
    EXPECT_EQ(payloadOf(packets[0], c.reply.size()), c.reply);
    EXPECT_EQ(host.announcements, announcedBefore + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, MixerCommandReplies, ::testing::Values(0u, 30u, 50u));

TEST_F(MixerFixture, CommandsWithoutReplyTakeEffectSilently) {
  ASSERT_EQ(send(kCmdPowerUp, {1}), usbsim::PacketResult::ok);
  EXPECT_EQ(mixer.firmware().powerUpAnnouncements(), 1u);
  EXPECT_EQ(mixer.firmware().lastPowerUpByte(), 1);

  ASSERT_EQ(send(kCmdEnterBootDevice), usbsim::PacketResult::ok);
  EXPECT_TRUE(mixer.firmware().bootMode());

  ASSERT_EQ(send(kCmdHidiToDevice, {3, 0xB0, 12, 5}), usbsim::PacketResult::ok);
  EXPECT_EQ(mixer.surface().value(12), 5);

  const std::vector<uint8_t> block(32, 0xA5);
  ASSERT_EQ(send(kCmdFlashWrite, mixertest::flashPayload(0x00012300, block)), usbsim::PacketResult::ok);
  EXPECT_EQ(mixer.flash().bytes(0x00012300, 32), block);

  // Command 23 restarts the device into its boot loader: nothing queued survives the restart.
  advanceMs(mixer.restartTimings().leaveMs + mixer.restartTimings().awayMs);
  EXPECT_TRUE(mixer.onBus());
  EXPECT_TRUE(drain().empty());

  // The boot loader now answers the state query with 1.
  send(kCmdBootDeviceState);
  auto packets = drain();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0][5], 1);
}

TEST_F(MixerFixture, PacketsWithoutTheTagOrWithUnknownCodesAreIgnored) {
  struct Case {
    const char *name;
    uint8_t code;
    uint32_t tag;
  };
  const Case cases[] = {{"tag missing", kCmdFirmwareVersion, 0},
                        {"foreign tag", kCmdPortStatus, kDeviceProtocolTag ^ 1},
                        {"unknown code", 99, kDeviceProtocolTag}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.code, {}, c.tag), usbsim::PacketResult::ok);
  }
  const uint8_t shortPacket[] = {kCmdFirmwareVersion, 0xDE};
  EXPECT_EQ(mixer.writeOut(sim::kMessageOutEndpoint, shortPacket, sizeof shortPacket), usbsim::PacketResult::ok);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(mixer.firmware().ignoredPackets(), 4u);
}

TEST_F(MixerFixture, MessagePipeRefusesOtherEndpointsAndOverlongPackets) {
  uint8_t big[65] = {kCmdFirmwareVersion};
  EXPECT_EQ(mixer.writeOut(sim::kMessageOutEndpoint, big, sizeof big), usbsim::PacketResult::dataOverrun);
  EXPECT_EQ(mixer.writeOut(sim::kAudioOutEndpoint, big, 64), usbsim::PacketResult::stall);
  uint8_t buffer[64];
  size_t length = 0;
  EXPECT_FALSE(mixer.readIn(sim::kAudioInEndpoint, buffer, sizeof buffer, &length));
}

TEST_F(MixerFixture, EveryPacketTheHostWroteIsLoggedInOrder) {
  send(kCmdPowerUp, {1});
  send(kCmdHidiToDevice, {1, 0xF8});
  const auto log = mixer.messages().received();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].sequence, 0u);
  EXPECT_EQ(log[0].bytes[0], kCmdPowerUp);
  EXPECT_EQ(log[1].sequence, 1u);
  EXPECT_EQ(log[1].bytes[0], kCmdHidiToDevice);
  EXPECT_EQ(log[1].bytes[6], 0xF8);
  EXPECT_EQ(mixer.messages().receivedCount(kCmdHidiToDevice), 1u);
  EXPECT_EQ(mixer.surface().beatClockTicks(), 1u);
}

}  // namespace
