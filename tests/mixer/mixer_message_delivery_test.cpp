// The test knobs of the message pipe: late, lost and reordered replies; unsolicited packets are
// never held back; a bus reset drops what was waiting.
#include <gtest/gtest.h>

#include <thread>

#include "mixer_test_host.h"
#include "vorflux/wire_protocol.h"

namespace {

using mixertest::MixerFixture;

std::vector<uint8_t> kinds(const std::vector<sim::PacketBytes> &packets) {
  std::vector<uint8_t> out;
  for (const auto &p : packets) out.push_back(p[0]);
  return out;
}

TEST_F(MixerFixture, DelayAppliesOnlyToTheCommandItWasSetFor) {
  mixer.messages().setReplyDelayMs(kCmdPortStatus, 20);
  send(kCmdPortStatus);
  send(kCmdFirmwareVersion);
  EXPECT_EQ(kinds(drain()), std::vector<uint8_t>{kCmdFirmwareVersion});
  advanceMs(19);
  EXPECT_TRUE(drain().empty());
  advanceMs(1);
  EXPECT_EQ(kinds(drain()), std::vector<uint8_t>{kCmdPortStatus});
}

TEST_F(MixerFixture, DelayedRepliesBecomeReadableInDueOrder) {
  mixer.messages().setReplyDelayMs(kCmdFirmwareVersion, 40);
  mixer.messages().setReplyDelayMs(kCmdPortStatus, 10);
  send(kCmdFirmwareVersion);
  send(kCmdPortStatus);
  advanceMs(60);
  // Each becomes readable at its own due time: the shorter delay overtakes.
  EXPECT_EQ(kinds(drain()), (std::vector<uint8_t>{kCmdPortStatus, kCmdFirmwareVersion}));
}

TEST_F(MixerFixture, DroppedRepliesAreLostOnlyAsOftenAsAsked) {
  mixer.messages().dropReplies(kCmdFirmwareVersion, 2);
  for (int i = 0; i < 3; ++i) send(kCmdFirmwareVersion);
  send(kCmdPortStatus);
  EXPECT_EQ(kinds(drain()), (std::vector<uint8_t>{kCmdFirmwareVersion, kCmdPortStatus}));
  EXPECT_EQ(mixer.messages().droppedReplies(), 2u);

  mixer.messages().dropReplies(sim::MessagePipe::kAnyCommand, sim::MessagePipe::kForever);
  for (int i = 0; i < 5; ++i) send(kCmdBootDeviceState);
  EXPECT_TRUE(drain().empty());
  mixer.messages().clearKnobs();
  send(kCmdBootDeviceState);
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(MixerFixture, SwappedReplyArrivesAfterTheNextPacket) {
  mixer.messages().swapNextReply();
  send(kCmdFirmwareVersion);
  EXPECT_TRUE(drain().empty()) << "the swapped reply waits for a follower";
  send(kCmdPortStatus);
  EXPECT_EQ(kinds(drain()), (std::vector<uint8_t>{kCmdPortStatus, kCmdFirmwareVersion}));
  // Only one reply is swapped.
  send(kCmdFirmwareVersion);
  send(kCmdPortStatus);
  EXPECT_EQ(kinds(drain()), (std::vector<uint8_t>{kCmdFirmwareVersion, kCmdPortStatus}));
}

TEST_F(MixerFixture, UnsolicitedPacketsIgnoreTheReplyKnobs) {
  mixer.messages().setReplyDelayMs(sim::MessagePipe::kAnyCommand, 50);
  mixer.messages().dropReplies(sim::MessagePipe::kAnyCommand, sim::MessagePipe::kForever);
  const uint8_t note[] = {0x90, 48, 0x7F};
  ASSERT_TRUE(mixer.sendHidi(note, sizeof note));
  auto packets = drain();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0][0], kDevicePacketHidi);
  EXPECT_EQ(packets[0][5], 3);
  EXPECT_EQ(packets[0][6], 0x90);
}

TEST_F(MixerFixture, PortCycleDropsQueuedAndDelayedReplies) {
  mixer.messages().setReplyDelayMs(kCmdPortStatus, 10);
  send(kCmdFirmwareVersion);
  send(kCmdPortStatus);
  mixer.portCycled();
  advanceMs(20);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(mixer.portCycles(), 1u);
  send(kCmdFirmwareVersion);
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(MixerFixture, EveryReadablePacketIsAnnouncedToTheHost) {
  mixer.messages().setReplyDelayMs(kCmdPortStatus, 5);
  send(kCmdFirmwareVersion);
  send(kCmdPortStatus);
  mixer.sendOtherPortControlStatus();
  EXPECT_EQ(host.announcements, 2);
  advanceMs(5);
  EXPECT_EQ(host.announcements, 3);
  std::lock_guard<std::mutex> lock(host.mutex);
  EXPECT_EQ(host.events.back(), "queued " + std::to_string(sim::kMessageInEndpoint));
}

TEST_F(MixerFixture, CommandsFromSeveralThreadsAreEachAnsweredOnce) {
  constexpr int kThreads = 4, kCommands = 500;
  std::vector<std::thread> writers;
  std::atomic<int> replies{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    sim::PacketBytes p{};
    size_t length = 0;
    while (!done.load() || mixer.messages().queuedCount() > 0) {
      if (mixer.readIn(sim::kMessageInEndpoint, p.data(), p.size(), &length)) {
        EXPECT_EQ(p[0], kCmdPortStatus);
        ++replies;
      }
    }
  });
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < kCommands; ++i) EXPECT_EQ(send(kCmdPortStatus), usbsim::PacketResult::ok);
    });
  for (auto &w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(replies.load(), kThreads * kCommands);
  EXPECT_EQ(mixer.messages().receivedCount(kCmdPortStatus), uint64_t{kThreads * kCommands});
}

}  // namespace
