// The HIDI output queue on its own (no status monitor thread flushes it here): what is queued,
// combined, flushed on the spot, sent in which order, and lost when the device is gone.
#include <gtest/gtest.h>

#include "control/hidi_output_queue.h"
#include "mixer_fixture.h"

namespace {

using zvtest::HidiBytes;

// Lays a packet out count byte first, then the MIDI bytes: {0x90, 0x3C, 0x7F} gives 3, 0x90, 0x3C,
// 0x7F, and an empty list gives a count of 0 with nothing after it.
HidiPacket packetOf(std::initializer_list<uint8_t> midi) {
  HidiPacket packet = {};
  packet.bytes[0] = static_cast<uint8_t>(midi.size());
  std::copy(midi.begin(), midi.end(), &packet.bytes[1]);
  return packet;
}

class HidiQueue : public testing::Test {
 protected:
  // The MixerFixture member is built before this body runs, so the simulated mixer exists before
  // the queue lock and the wrapper. The lock is created before any enqueue, since without it an
  // enqueue answers kHidiQueueNotReady.
  HidiQueue() {
    uCreateHidiOutputQueueLock();
    wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
  }
  // Runs before the members are destroyed, so the wrapper goes while the mixer is still attached.
  ~HidiQueue() override { uDeleteDeviceInterfaceWrapper(wrapper); }
  zvtest::MixerFixture fixture;
  DeviceInterfaceWrapper *wrapper = nullptr;
};

// A plain TEST without the HidiQueue fixture: no lock was created and the wrapper is null, so the
// queue is not ready.
TEST(HidiQueueBeforeTheMonitor, EnqueueAnswers5AndChangesNothing) {
  const HidiPacket packet = packetOf({0x90, 0x3C, 0x7F});
  EXPECT_EQ(uEnqueueHidiPacketToDevice(nullptr, &packet, true), kHidiQueueNotReady);
  EXPECT_FALSE(uHidiOutputQueueEventExists());
}

TEST_F(HidiQueue, BadPacketsAreRefusedAndLeaveTheQueueAsItWas) {
  // A count of 59 is refused. The reader test cuts counts to 58, so 59 is the first count too
  // long.
  HidiPacket tooLong = packetOf({0xF8});
  tooLong.bytes[0] = 59;
  HidiPacket empty = packetOf({});
  HidiPacket maximal = packetOf({0xF8});
  maximal.bytes[0] = 255;
  // The cases are a null pointer, a count past the limit, a count of zero, and the largest count a
  // byte holds.
  const HidiPacket *badPackets[] = {nullptr, &tooLong, &empty, &maximal};
  for (const HidiPacket *bad : badPackets)
    EXPECT_EQ(uEnqueueHidiPacketToDevice(wrapper, bad, true), kHidiQueueBadPacket);
  EXPECT_FALSE(uHidiOutputQueueHasPending());
  EXPECT_EQ(uFlushHidiOutputQueue(wrapper), kHidiQueueOk);
  EXPECT_TRUE(fixture.hidiReceived().empty());
}

// A false third argument marks the packet combinable. It is held back, and the next enqueue sends
// it before keeping the new packet pending in turn.
TEST_F(HidiQueue, ACombinablePacketWaitsUntilTheNextEnqueueFlushesIt) {
  const HidiPacket first = packetOf({0x90, 0x30, 0x7F});
  const HidiPacket second = packetOf({0xB0, 0x08, 0x40});
  ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &first, false), kHidiQueueOk);
  EXPECT_TRUE(fixture.hidiReceived().empty());
  ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &second, false), kHidiQueueOk);
  EXPECT_EQ(fixture.hidiReceived(), (std::vector<HidiBytes>{{0x90, 0x30, 0x7F}}));
  ASSERT_EQ(uFlushHidiOutputQueue(wrapper), kHidiQueueOk);
  EXPECT_EQ(fixture.hidiReceived(), (std::vector<HidiBytes>{{0x90, 0x30, 0x7F}, {0xB0, 0x08, 0x40}}));
  EXPECT_FALSE(uHidiOutputQueueHasPending());
}

// Combinable and stand-alone packets are mixed, yet the mixer gets them in queue order.
TEST_F(HidiQueue, PacketsReachTheMixerInTheOrderTheyWereQueued) {
  const HidiPacket combinable = packetOf({0xF8, 0xF8});
  const HidiPacket alone = packetOf({0xF0, 0x17, 0x04, 0xF7});
  const HidiPacket last = packetOf({0x80, 0x30, 0x00});
  ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &combinable, false), kHidiQueueOk);
  ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &alone, true), kHidiQueueOk);
  ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &last, false), kHidiQueueOk);
  ASSERT_EQ(uFlushHidiOutputQueue(wrapper), kHidiQueueOk);
  EXPECT_EQ(fixture.hidiReceived(),
            (std::vector<HidiBytes>{{0xF8, 0xF8}, {0xF0, 0x17, 0x04, 0xF7}, {0x80, 0x30, 0x00}}));
}

TEST_F(HidiQueue, TheRingHolds256PacketsAndThe257thFlushesThemFirst) {
  for (int i = 0; i < 256; ++i) {
    // Splitting i into its low seven bits and the rest keeps both data bytes under 0x80. For
    // example, i = 200 gives 0x48 and 1.
    const HidiPacket packet = packetOf({0xB0, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>(i >> 7)});
    ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &packet, true), kHidiQueueOk) << i;
  }
  EXPECT_TRUE(fixture.hidiReceived().empty());
  const HidiPacket extra = packetOf({0x90, 0x01, 0x02});
  // The full ring is flushed to the mixer first, then the extra packet takes a slot and waits for
  // the explicit flush.
  ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &extra, true), kHidiQueueOk);
  auto received = fixture.hidiReceived();
  ASSERT_EQ(received.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(received[i][1], i & 0x7F) << i;
  ASSERT_EQ(uFlushHidiOutputQueue(wrapper), kHidiQueueOk);
  received = fixture.hidiReceived();
  ASSERT_EQ(received.size(), 257u);
  EXPECT_EQ(received.back(), (HidiBytes{0x90, 0x01, 0x02}));
}

// A wrapper that cannot reach the device fails its first send: the ring packets behind it are
// dropped, the combinable packet stays for a later flush on a working handle.
TEST_F(HidiQueue, AFailingFlushDropsTheRingAndKeepsThePartialPacket) {
  for (uint8_t i = 1; i <= 3; ++i) {
    const HidiPacket packet = packetOf({0x90, i, 0x7F});
    ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &packet, true), kHidiQueueOk);
  }
  const HidiPacket clock = packetOf({0xF8});
  ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &clock, false), kHidiQueueOk);
  // This second wrapper has reopening switched off and its handle closed, so every send through it
  // fails.
  DeviceInterfaceWrapper *broken = uCreateQuilAudioDeviceInterfaceWrapper(false);
  uSetNoReopen(broken);
  uCloseDeviceHandle(broken);
  EXPECT_EQ(uFlushHidiOutputQueue(broken), kHidiQueueSendFailed);
  uDeleteDeviceInterfaceWrapper(broken);
  // Only the combinable clock packet is left pending. The three ring packets are gone and never
  // reach the mixer.
  EXPECT_TRUE(uHidiOutputQueueHasPending());
  ASSERT_EQ(uFlushHidiOutputQueue(wrapper), kHidiQueueOk);
  EXPECT_EQ(fixture.hidiReceived(), (std::vector<HidiBytes>{{0xF8}}));
}

// An on-the-spot flush that fails refuses the new packet with the failure.
TEST_F(HidiQueue, AnEnqueueWhoseFlushFailsReportsItAndDropsItsPacket) {
  const HidiPacket first = packetOf({0xF8});
  ASSERT_EQ(uEnqueueHidiPacketToDevice(wrapper, &first, false), kHidiQueueOk);
  DeviceInterfaceWrapper *broken = uCreateQuilAudioDeviceInterfaceWrapper(false);
  uSetNoReopen(broken);
  uCloseDeviceHandle(broken);
  const HidiPacket second = packetOf({0x90, 0x05, 0x7F});
  // The earlier combinable packet stays queued, while this new packet is refused and never stored.
  // The working wrapper's flush therefore sends only 0xF8.
  EXPECT_EQ(uEnqueueHidiPacketToDevice(broken, &second, true), kHidiQueueSendFailed);
  uDeleteDeviceInterfaceWrapper(broken);
  ASSERT_EQ(uFlushHidiOutputQueue(wrapper), kHidiQueueOk);
  EXPECT_EQ(fixture.hidiReceived(), (std::vector<HidiBytes>{{0xF8}}));
}

}  // namespace
