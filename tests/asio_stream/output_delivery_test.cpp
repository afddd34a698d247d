// Output delivery on buffers of this test's own, laid out as the driver lays out the shared
// regions: where a block lands in the ring, the tail copy, the mix of several clients and its
// counts (entry 0 through the aligned word that holds it), and delivery exactly once per block.
// No streaming thread runs: the objects are not initialised, the test plays the driver's part.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asio/asio_driver.h"
#include "temp_root.h"

namespace {

constexpr uint32_t kRing = 15;
constexpr uint32_t kBlock = 96;  // the default setting's block size
constexpr size_t kFrameFloats = 8;

struct SharedRegions {
  std::vector<uint8_t> record = std::vector<uint8_t>(kRecordBufferBytes);
  std::vector<float> clipped = std::vector<float>(kJoinedPlaybackBufferBytes / 4 + 1);
  std::vector<float> unclipped = std::vector<float>(kJoinedPlaybackBufferBytes / 4 + 1);
  std::vector<uint64_t> infoWords = std::vector<uint64_t>(kAsioInfoBytes / 8 + 1);
  AsioInfo *info() { return reinterpret_cast<AsioInfo *>(infoWords.data()); }
  float ringSample(uint32_t block, uint32_t frame, uint32_t channel) const {
    return clipped[(static_cast<size_t>(block) * kBlock + frame) * kFrameFloats + channel];
  }
  float tailSample(uint32_t frame, uint32_t channel) const {
    return clipped[(static_cast<size_t>(kRing) * kBlock + frame) * kFrameFloats + channel];
  }
};

// One host's driver object on the shared regions, with the outputs it created (all 8 unless told).
class Client {
 public:
  explicit Client(SharedRegions &shared, std::vector<int> outputs = {0, 1, 2, 3, 4, 5, 6, 7})
      : info_(shared.info()), count_(static_cast<int>(outputs.size())) {
    HRESULT hr = S_OK;
    object_ = static_cast<AAsio *>(AAsio::CreateInstance(nullptr, &hr));
    object_->NonDelegatingAddRef();
    object_->setSharedBuffers(shared.record.data(), reinterpret_cast<uint8_t *>(shared.clipped.data()),
                              reinterpret_cast<uint8_t *>(shared.unclipped.data()), shared.info(), 0);
    for (int i = 0; i < count_; ++i) infos_[i] = ASIOBufferInfo{ASIOFalse, outputs[static_cast<size_t>(i)], {nullptr, nullptr}};
    EXPECT_EQ(object_->createBuffers(infos_, count_, kBlock, &callbacks_), ASE_OK);
  }
  ~Client() { object_->NonDelegatingRelease(); }
  // The host's output for block p: `value` in every frame of every created channel, frame f of
  // channel c offset by (f × 8 + c) / 2^20 so that a misplaced sample shows.
  void write(uint64_t p, float value) {
    for (int i = 0; i < count_; ++i) {
      auto *half = static_cast<float *>(infos_[i].buffers[p & 1]);
      const auto c = static_cast<uint32_t>(infos_[i].channelNum);
      for (uint32_t f = 0; f < kBlock; ++f) half[f] = value + expectedOffset(f, c);
    }
  }
  static float expectedOffset(uint32_t frame, uint32_t channel) { return static_cast<float>(frame * 8 + channel) / 1048576.0f; }
  // The streaming thread's part: the block's count of streaming clients, then the block.
  ASIOError deliver(uint64_t p) {
    takeClients();
    object_->setClientProcessedBlockCount(p);
    object_->setIsOutputDelivered(false);
    return object_->outputReady();
  }
  void contributeSilence(uint64_t p) {
    takeClients();
    object_->contributeSilence(p);
  }
  AAsio *object() { return object_; }

 private:
  void takeClients() { object_->setBlockClients(asioinfo::readWord(info_, offsetof(AsioInfo, activeClientCount))); }

  AsioInfo *info_;
  int count_;
  static int32_t noTimeInfo(int32_t, int32_t, void *, double *) { return 0; }
  AAsio *object_ = nullptr;
  ASIOBufferInfo infos_[8] = {};
  ASIOCallbacks callbacks_ = {nullptr, nullptr, noTimeInfo, nullptr};
};

class OutputDelivery : public ::testing::Test {
 protected:
  OutputDelivery() {
    asioinfo::writeWord(shared.info(), offsetof(AsioInfo, ringBlocks), kRing);
    setClients(1);
  }
  void setClients(uint32_t n) { asioinfo::writeWord(shared.info(), offsetof(AsioInfo, activeClientCount), n); }

  zvtest::TempRoot root;
  SharedRegions shared;
};

TEST_F(OutputDelivery, OneClientsBlockLandsThreeBlocksAheadUnclipped) {
  Client client(shared);
  client.write(10, 1.5f);
  EXPECT_EQ(client.deliver(10), ASE_OK);
  for (uint32_t f = 0; f < kBlock; f += 17)
    for (uint32_t c = 0; c < 8; ++c) ASSERT_EQ(shared.ringSample(13, f, c), 1.5f + Client::expectedOffset(f, c));
  for (uint32_t block = 0; block < kRing; ++block) {
    if (block != 13) {
      EXPECT_EQ(shared.ringSample(block, 0, 0), 0.0f) << block;
    }
  }
  // Block 12 lands in ring block 0 (15 mod 15).
  client.write(12, 0.5f);
  client.deliver(12);
  EXPECT_EQ(shared.ringSample(0, 0, 0), 0.5f);
}

TEST_F(OutputDelivery, ATailRequestTakesTheFirstFramesOfRingBlockZero) {
  Client client(shared);
  asioinfo::setTailRequestBytes(shared.info(), 64);
  client.write(12, 0.25f);
  client.deliver(12);
  for (uint32_t c = 0; c < 8; ++c) {
    EXPECT_EQ(shared.tailSample(0, c), 0.25f + Client::expectedOffset(0, c));
    EXPECT_EQ(shared.tailSample(1, c), 0.25f + Client::expectedOffset(1, c));
    EXPECT_EQ(shared.ringSample(0, 0, c), 0.0f) << "read from the tail area in this pass";
    EXPECT_EQ(shared.ringSample(0, 1, c), 0.0f);
    EXPECT_EQ(shared.ringSample(0, 2, c), 0.25f + Client::expectedOffset(2, c));
    EXPECT_EQ(shared.ringSample(0, kBlock - 1, c), 0.25f + Client::expectedOffset(kBlock - 1, c));
  }
  EXPECT_EQ(shared.tailSample(2, 0), 0.0f);
  EXPECT_EQ(asioinfo::tailRequestBytes(shared.info()), 0);
  EXPECT_EQ(asioinfo::tailActive(shared.info()), 0u);
  EXPECT_EQ(asioinfo::tailOffset(shared.info()), 0u);
  EXPECT_EQ(asioinfo::tailRemaining(shared.info()), 0u);
}

// Every sample of ring block 0 and of the tail area after one client's block, for tail requests
// that leave whole groups of four frames and ones that do not, with all outputs created and with
// some: a created channel carries the host's sample, any other keeps what the ring held, and the
// frames taken from the tail area stay as they were in the ring block.
struct RingBlockZeroCase {
  const char *name;
  uint32_t tailFrames;
  std::vector<int> outputs;
};

class RingBlockZero : public OutputDelivery, public ::testing::WithParamInterface<RingBlockZeroCase> {};

TEST_P(RingBlockZero, EverySampleLandsWhereItBelongs) {
  const RingBlockZeroCase &param = GetParam();
  constexpr float kHeld = -0.5f;
  std::fill(shared.clipped.begin(), shared.clipped.begin() + (kRing + 1) * kBlock * kFrameFloats, kHeld);
  Client client(shared, param.outputs);
  asioinfo::setTailRequestBytes(shared.info(), static_cast<LONG>(param.tailFrames * kPlaybackFrameBytes));
  client.write(12, 0.25f);
  client.deliver(12);
  bool created[8] = {};
  for (int c : param.outputs) created[c] = true;
  for (uint32_t f = 0; f < kBlock; ++f) {
    for (uint32_t c = 0; c < 8; ++c) {
      const float host = 0.25f + Client::expectedOffset(f, c);
      const bool inTail = f < param.tailFrames;
      ASSERT_EQ(shared.ringSample(0, f, c), inTail || !created[c] ? kHeld : host) << "ring frame " << f << " channel " << c;
      ASSERT_EQ(shared.tailSample(f, c), inTail && created[c] ? host : kHeld) << "tail frame " << f << " channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingBlockZero,
    ::testing::Values(RingBlockZeroCase{"NoTailAllOutputs", 0, {0, 1, 2, 3, 4, 5, 6, 7}},
                      RingBlockZeroCase{"ThreeTailFramesAllOutputs", 3, {0, 1, 2, 3, 4, 5, 6, 7}},
                      RingBlockZeroCase{"FiveTailFramesSomeOutputs", 5, {0, 1, 4, 7}},
                      RingBlockZeroCase{"NoTailOneOutput", 0, {6}}),
    [](const ::testing::TestParamInfo<RingBlockZeroCase> &info) { return std::string(info.param.name); });

// Ring block 13 and ring block 0, whose count straddles a cache line.
class OutputMix : public OutputDelivery, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(OutputMix, TwoClientsSumClippedByTheSecondAndLeaveNothingBehind) {
  const uint64_t p = GetParam();
  const uint32_t w = static_cast<uint32_t>((p + 3) % kRing);
  const uint64_t blockCount = 0x0102030405060708ull;  // its top bytes share a word with entry 0
  asioinfo::setBlockCount(shared.info(), blockCount);
  setClients(2);
  Client first(shared), second(shared);
  first.write(p, 0.75f);
  second.write(p, 0.75f);
  first.deliver(p);
  EXPECT_EQ(asioinfo::blockMixCount(shared.info(), w), 1u);
  EXPECT_EQ(shared.ringSample(w, 0, 0), 0.0f) << "not written before the last client";
  second.deliver(p);
  for (uint32_t f = 0; f < kBlock; f += 13)
    for (uint32_t c = 0; c < 8; ++c) ASSERT_EQ(shared.ringSample(w, f, c), 1.0f);
  EXPECT_EQ(asioinfo::blockMixCount(shared.info(), w), 0u);
  EXPECT_EQ(asioinfo::blockCount(shared.info()), blockCount);
  for (size_t i = 0; i < kBlock * kFrameFloats; ++i)
    ASSERT_EQ(shared.unclipped[w * kBlock * kFrameFloats + i], 0.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(RingBlocks, OutputMix, ::testing::Values(uint64_t{10}, uint64_t{12}));

TEST_F(OutputDelivery, AClientDeliveringTwiceCountsOnce) {
  setClients(2);
  Client first(shared), second(shared);
  first.write(10, 0.25f);
  second.write(10, 0.125f);
  first.deliver(10);
  EXPECT_EQ(first.object()->outputReady(), ASE_OK) << "the second call for the same block does nothing";
  EXPECT_EQ(asioinfo::blockMixCount(shared.info(), 13), 1u);
  second.deliver(10);
  EXPECT_EQ(shared.ringSample(13, 0, 0), 0.375f);
}

TEST_F(OutputDelivery, AClientThatContributesSilenceStillCompletesTheMix) {
  setClients(2);
  Client first(shared), late(shared);
  first.write(10, 0.5f);
  first.deliver(10);
  late.contributeSilence(10);
  EXPECT_EQ(shared.ringSample(13, 0, 0), 0.5f);
  EXPECT_EQ(asioinfo::blockMixCount(shared.info(), 13), 0u);
}

// Three blocks on, the driver has cleared the ring block for its next round: silence counted then
// would complete that round's mix one contribution early.
TEST_F(OutputDelivery, SilenceForARingBlockAlreadyClearedCountsNothing) {
  setClients(2);
  Client late(shared);
  asioinfo::setBlockCount(shared.info(), 13);
  late.contributeSilence(10);
  EXPECT_EQ(asioinfo::blockMixCount(shared.info(), 13), 0u);
  asioinfo::setBlockCount(shared.info(), 12);
  late.contributeSilence(10);
  EXPECT_EQ(asioinfo::blockMixCount(shared.info(), 13), 1u) << "two blocks on it still counts";
}

}  // namespace
