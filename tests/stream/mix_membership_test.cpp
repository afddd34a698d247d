// Who counts in a block's mix: the driver changes the number of streaming clients only at a block
// boundary, tells a client that joins or leaves from which block on it counts, and clears each
// played ring block's mix so that an unfinished one leaves nothing behind.
#include <cstring>

#include "stream_fixture.h"

namespace streamtest {
namespace {

class MixMembership : public StreamFixture {
 protected:
  // Message 8 SET; returns the driver's reply word.
  uint32_t setStreamingFlag(vorfluxtest::Client &client, bool on) {
    DeviceMessageIn in{};
    in.id = kDevMsgClientStreaming;
    in.direction = kDevMsgSet;
    in.value[0] = on ? 1 : 0;
    DeviceMessageOut out{};
    EXPECT_EQ(client.ioctl(kIoCtlDeviceMessage, &in, sizeof(in), &out, sizeof(out)), STATUS_SUCCESS);
    uint32_t reply = 0;
    std::memcpy(&reply, out.reply, sizeof reply);
    return reply;
  }
  uint32_t activeClients() const { return +info().activeClientCount; }
};

// A client joining and then leaving: the count every woken client reads is the one of the block it
// is woken for, and the reply names that block.
TEST_F(MixMembership, TheStreamingCountChangesAtTheBoundaryTheReplyNames) {
  startStreaming(256);
  vorfluxtest::Client &second = addClient();
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 2; }, 200));
  std::vector<std::pair<uint64_t, uint32_t>> seen;  // (block, clients) at each wake of the first client
  bench_.events().event(clients_[0]->lastBufferReadyEvent()).onSet([&] {
    seen.push_back({blockCount(), activeClients()});
  });

  const uint32_t joinsAt = setStreamingFlag(second, true);
  EXPECT_EQ(joinsAt, 3u);
  EXPECT_EQ(activeClients(), 1u) << "block 2 is mixed by the first client alone";
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 4; }, 200));
  const uint32_t leavesAt = setStreamingFlag(second, false);
  EXPECT_EQ(leavesAt, 5u);
  EXPECT_EQ(activeClients(), 2u) << "block 4 still counts the second client";
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 6; }, 200));

  bench_.events().event(clients_[0]->lastBufferReadyEvent()).onSet(nullptr);

  const std::vector<std::pair<uint64_t, uint32_t>> expected = {{3, 2}, {4, 2}, {5, 1}, {6, 1}};
  EXPECT_EQ(seen, expected);
}

// A mix that never completed (a client gone between its boundary and its delivery) leaves its
// parts in the accumulator; once the ring block has played they are cleared with its count, so
// they are not added to the same ring block's mix one ring later.
TEST_F(MixMembership, APlayedRingBlocksAccumulatorIsClearedWithItsCount) {
  startStreaming(256);
  const size_t blockBytes = 256 * kPlaybackFrameBytes;
  auto *unclipped = reinterpret_cast<uint8_t *>(views_.unclippedPlaybackBuffer);
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 1; }, 200));
  std::memset(unclipped, 0x3F, blockBytes * ctx().stream.ringBlocks);
  for (uint32_t k = 0; k < kMaxRingBlocks; ++k) info().blockMixCount[k] = 1;
  ASSERT_TRUE(advanceUntil([&] { return blockCount() == 2; }, 200));
  for (uint32_t k = 0; k < ctx().stream.ringBlocks; ++k) {
    const uint8_t expected = k == 2 ? 0 : 0x3F;
    EXPECT_EQ(unclipped[k * blockBytes], expected) << k;
    EXPECT_EQ(unclipped[k * blockBytes + blockBytes - 1], expected) << k;
    EXPECT_EQ(+info().blockMixCount[k], k == 2 ? 0u : 1u) << k;
  }
}

}  // namespace
}  // namespace streamtest
