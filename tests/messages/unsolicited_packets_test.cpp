// Packets the mixer sends on its own: each kind lands in its place in asioInfo, and HIDI packets
// wake every registered MIDI data-ready event.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel_bench.h"

namespace messagetest {
namespace {

class UnsolicitedPackets : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS); }
  // Waits until the driver has stored `count` packets in all.
  bool stored(ULONG count) {
    return eventually([&] {
      DeviceContext &ctx = bench.context();
      WdfSpinLockAcquire(ctx.messages.lock);
      const bool done = ctx.messages.count >= count;
      WdfSpinLockRelease(ctx.messages.lock);
      return done;
    });
  }
  ChannelBench bench;
};

TEST_F(UnsolicitedPackets, AHidiPacketIsFiledOnceAndSignalsEveryMidiEvent) {
  ChannelClient first(bench);
  ChannelClient second(bench);
  const uint64_t a = bench.createEvent();
  const uint64_t b = bench.createEvent();
  ASSERT_EQ(first.setupMidiEvent(a), STATUS_SUCCESS);
  ASSERT_EQ(second.setupMidiEvent(b), STATUS_SUCCESS);
  AsioInfo &info = bench.info();
  const uint32_t before = info.hidiWriteCount;
  info.hidiWriteCount = 999;  // the next slot is the ring's last; the count then passes 1000
  const uint8_t midi[] = {0xB0, 0x07, 0x64};
  ASSERT_TRUE(bench.mixer().sendHidi(midi, sizeof midi));
  ASSERT_TRUE(eventually([&] { return asioinfo::hidiWriteCount(&info) == 1000; }));
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(static_cast<uint32_t>(info.stats[StatsWord::hidiPackets]), 1u);
  const HidiSlot &slot = info.hidiRing[999];
  EXPECT_EQ(slot.packet[0], 3);
  EXPECT_EQ(std::memcmp(slot.packet + 1, midi, sizeof midi), 0);
  const uint64_t nowMs = KeQueryInterruptTime() / 10000;
  EXPECT_LE(static_cast<uint32_t>(slot.arrivalMs), static_cast<uint32_t>(nowMs));
  EXPECT_GE(slot.arrivalMs + 5000, static_cast<uint32_t>(nowMs));
  // The events are signalled once the packet is filed, so a woken client finds it: the count
  // may be seen a moment before the signals.
  ASSERT_TRUE(eventually([&] { return bench.event(a).sets() >= 1 && bench.event(b).sets() >= 1; }));
  EXPECT_EQ(bench.event(a).sets(), 1);
  EXPECT_EQ(bench.event(b).sets(), 1);
}

struct PortRow {
  const char *name;
  uint8_t kind;
  uint8_t byte4;
  int port;  // the entry that changes
  uint8_t value;
};

class PortStatusPackets : public UnsolicitedPackets, public testing::WithParamInterface<PortRow> {};

TEST_P(PortStatusPackets, SetAndClearChangeThePortNamedByByteFourBitZero) {
  const PortRow &row = GetParam();
  AsioInfo &info = bench.info();
  info.portStatus[0] = info.portStatus[1] = row.value ? 0 : 1;
  const ULONG before = bench.context().messages.count;
  sim::PacketBytes packet = sim::makePacket(row.kind, 0);
  packet[kDevicePacketPortByte] = row.byte4;
  ASSERT_TRUE(bench.mixer().injectPacket(packet));
  ASSERT_TRUE(stored(before + 1));
  // The packet is counted in the store before it is dispatched.
  ASSERT_TRUE(eventually([&] { return asioinfo::portStatusChangeCount(&info) == 1; }));
  EXPECT_EQ(asioinfo::portStatus(&info, row.port), row.value);
  EXPECT_EQ(info.portStatus[1 - row.port], row.value ? 0 : 1);
  EXPECT_EQ(static_cast<uint32_t>(info.portStatusChangeCount), 1u);
}

const PortRow kPortRows[] = {
    {"SetPort0", 0x49, 0, 0, 1},
    {"ClearPort0", 0x46, 0, 0, 0},
    {"SetPort1", 0x49, 1, 1, 1},
    {"ByteFourThreeSetsPort1", 0x49, 3, 1, 1},
    {"ByteFourThreeClearsPort1", 0x46, 3, 1, 0},
    {"ByteFourTwoClearsPort0", 0x46, 2, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Kinds, PortStatusPackets, testing::ValuesIn(kPortRows),
                         [](const testing::TestParamInfo<PortRow> &info) { return std::string(info.param.name); });

TEST_F(UnsolicitedPackets, CPacketsOtherPortControlAndRepliesLandInTheirPlaces) {
  AsioInfo &info = bench.info();
  const ULONG before = bench.context().messages.count;
  const uint8_t payload[] = {1, 2, 3};
  ASSERT_TRUE(bench.mixer().sendCPacket(payload, sizeof payload));
  ASSERT_TRUE(bench.mixer().sendOtherPortControlStatus());
  // A reply nobody waits for stays in the packet store only.
  ASSERT_TRUE(bench.mixer().injectPacket(sim::makePacket(1, kDeviceProtocolTag)));
  ASSERT_TRUE(stored(before + 3));
  ASSERT_TRUE(eventually([&] {
    return asioinfo::readWord(&info, offsetof(AsioInfo, cPacketWriteCount)) == 1 &&
           asioinfo::readWord(&info, offsetof(AsioInfo, lastotherportcontrolstatus)) != 0;
  }));

  EXPECT_EQ(std::memcmp(info.cPacketRing[0], payload, sizeof payload), 0);
  LARGE_INTEGER ticks;
  KeQueryTickCount(&ticks);
  const uint64_t nowMs = static_cast<uint64_t>(ticks.QuadPart) * KeQueryTimeIncrement() / 10000;
  EXPECT_LE(static_cast<uint32_t>(info.lastotherportcontrolstatus), nowMs);
  EXPECT_EQ(static_cast<uint32_t>(info.hidiWriteCount), 0u);
  EXPECT_EQ(static_cast<uint32_t>(info.portStatusChangeCount), 0u);
  const DeviceContext &ctx = bench.context();
  int replies = 0;
  for (ULONG n = before; n < before + 3; ++n) replies += ctx.messages.ring[n % kMessageRingEntries][0] == 1;
  EXPECT_EQ(replies, 1);
}

TEST_F(UnsolicitedPackets, ThePacketStoreKeepsTheLastFiveHundred) {
  const ULONG before = bench.context().messages.count;
  for (uint32_t i = 0; i < 600; ++i) {
    ASSERT_TRUE(bench.mixer().injectPacket(sim::makePacket(0x77, i)));
  }
  ASSERT_TRUE(stored(before + 600));
  // Concurrent completions may file packets that arrived close together in either order (a
  // preempted completion files late), so the store holds 500 distinct packets, nearly all of them
  // the newest 500.
  const DeviceContext &ctx = bench.context();
  std::vector<bool> seen(600, false);
  int newest = 0;
  for (ULONG n = before + 100; n < before + 600; ++n) {
    const uint8_t *entry = ctx.messages.ring[n % kMessageRingEntries];
    const uint32_t tag = readLe32(&entry[offsetof(DevicePacket, tag)]);
    ASSERT_LT(tag, 600u);
    EXPECT_FALSE(seen[tag]) << "packet " << tag << " stored twice";
    seen[tag] = true;
    newest += tag >= 100;
  }
  EXPECT_GE(newest, 450);
}

}  // namespace
}  // namespace messagetest
