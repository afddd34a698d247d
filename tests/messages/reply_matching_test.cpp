// Replies are matched to their commands: a missing one fails in bounded time, a late or reordered
// one is never taken for another command's, and concurrent messages each get their own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "channel_bench.h"
#include "vorflux/wire_protocol.h"

namespace messagetest {
namespace {

const std::vector<uint8_t> kFirmwareReply = {0x02, 0x15, 0x00, 0x00, 0x01, 0x02};

class ReplyMatching : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS); }
  sim::MessagePipe &pipe() { return bench.mixer().messages(); }
  std::vector<uint8_t> firmwareVersion(NTSTATUS *status) {
    DeviceMessageOut out{};
    *status = client.message(69, 0, {}, &out);
    return std::vector<uint8_t>(out.reply, out.reply + 6);
  }
  ChannelBench bench;
  ChannelClient client{bench};
};

TEST_F(ReplyMatching, AMissingReplyFailsWithInternalErrorAndSixtyFourBytesInBoundedTime) {
  pipe().dropReplies(kCmdFirmwareVersion, 1);
  DeviceMessageOut out{};
  ULONG bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.message(69, 0, {}, &out, &bytes), STATUS_INTERNAL_ERROR);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(bytes, 64u);
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));  // about 50 ms; a loose bound against a hang

  // The next one is answered again.
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(firmwareVersion(&status), kFirmwareReply);
  EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(ReplyMatching, ALateReplyIsNotTakenForTheNextCommandsReply) {
  // The port status reply comes after its message gave up (50 ms), while the firmware version
  // waits for its own reply (30 ms after its command).
  pipe().setReplyDelayMs(kCmdPortStatus, 65);
  DeviceMessageOut out{};
  ASSERT_EQ(client.message(34, 0, {}, &out), STATUS_INTERNAL_ERROR);
  pipe().setReplyDelayMs(kCmdFirmwareVersion, 30);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(firmwareVersion(&status), kFirmwareReply);
  EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(ReplyMatching, AReorderedReplyIsNotTakenForAnotherCommandsReply) {
  // The port status reply is held back until the next packet (the firmware version's reply) has
  // gone: the first message fails, the second finds its own reply ahead of the stray one.
  pipe().swapNextReply();
  DeviceMessageOut out{};
  EXPECT_EQ(client.message(34, 0, {}, &out), STATUS_INTERNAL_ERROR);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(firmwareVersion(&status), kFirmwareReply);
  EXPECT_EQ(status, STATUS_SUCCESS);
  // The stray reply arrived after it and is left alone by later searches too.
  ASSERT_TRUE(eventually([&] { return pipe().queuedCount() == 0; }));
  EXPECT_EQ(firmwareVersion(&status), kFirmwareReply);
  EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(ReplyMatching, RepliesBehindABurstOfUnsolicitedPacketsAreStillFound) {
  // The mixer reports every control (many HIDI packets) right after this command: the reply to
  // the next one may come after more than four other packets.
  ASSERT_EQ(client.message(32, 1, valueBytes({4, 0xF0, 0x17, 0x04, 0xF7}), nullptr), STATUS_SUCCESS);
  for (int i = 0; i < 10; ++i) {
    const uint8_t note[] = {0x90, static_cast<uint8_t>(i), 0x7F};
    bench.mixer().sendHidi(note, sizeof note);
  }
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(firmwareVersion(&status), kFirmwareReply);
  EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(ReplyMatching, ConcurrentMessagesEachGetTheirOwnReply) {
  // Flash reads of different addresses from several threads: each reply echoes its address, so
  // a reply taken by the wrong message shows.
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ChannelClient own(bench);
      for (int round = 0; round < kRounds; ++round) {
        const uint8_t page = static_cast<uint8_t>(t * kRounds + round);
        DeviceMessageOut out{};
        if (own.message(36, 0, valueBytes({0x00, 0x00, page, 0x10, 8}), &out) != STATUS_SUCCESS) {
          failed += 1;
          continue;
        }
        if (out.reply[2] != page || out.reply[3] != 0x10) wrong += 1;
        DeviceMessageOut version{};
        if (own.message(69, 0, {}, &version) != STATUS_SUCCESS) failed += 1;
        else if (std::vector<uint8_t>(version.reply, version.reply + 6) != kFirmwareReply) wrong += 1;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace messagetest
