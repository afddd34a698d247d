// The status monitor thread in one process: delivery of control moves, port changes on unplug and
// replug, preference changes, the block length kept in step, and callbacks after close.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "asio/asio_block_frames.h"
#include "asio/device_wrapper.h"
#include "asio/settings_key.h"
#include "control/control_api.h"
#include "control/status_monitor.h"
#include "mixer_fixture.h"
#include "vorflux/asio_info_access.h"

namespace {

// What the callbacks saw; written on the monitor thread.
struct Seen {
  std::mutex mutex;
  std::vector<zvtest::HidiBytes> hidi;
  std::vector<uint32_t> arrival;
  std::vector<UsbPortStatus> ports;
  std::vector<MidiChannels> channels;
  std::vector<MidiBeatClock> beatClocks;
  std::atomic<int> calls{0};
};
Seen *gSeen = nullptr;

void onHidi(unsigned char *slot) {
  std::lock_guard lock(gSeen->mutex);
  gSeen->hidi.emplace_back(slot + 1, slot + 1 + slot[0]);
  gSeen->arrival.push_back(readLe32(slot + kHidiPacketBytes));
  ++gSeen->calls;
}
void onPorts(UsbPortStatus *s) {
  std::lock_guard lock(gSeen->mutex);
  gSeen->ports.push_back(*s);
}
void onChannels(MidiChannels *c) {
  std::lock_guard lock(gSeen->mutex);
  gSeen->channels.push_back(*c);
}
void onBeatClock(MidiBeatClock *b) {
  std::lock_guard lock(gSeen->mutex);
  gSeen->beatClocks.push_back(*b);
}

class StatusMonitor : public testing::Test {
 protected:
  StatusMonitor() {
    gSeen = &seen;
    handle = QZ17_open();
    QZ17_set_hidimsg_callback(handle, onHidi);
    QZ17_set_usb_port_status_callback(handle, onPorts);
    QZ17_set_midi_ch_callback(handle, onChannels);
    QZ17_set_midi_beat_clock_callback(handle, onBeatClock);
  }
  ~StatusMonitor() override {
    QZ17_close(handle);
    gSeen = nullptr;
  }
  template <typename T>
  size_t count(const std::vector<T> &v) {
    std::lock_guard lock(seen.mutex);
    return v.size();
  }

  zvtest::MixerFixture fixture;
  Seen seen;
  void *handle = nullptr;
};

// A burst faster than any hand (100 packets at once) reaches the callback whole, each packet
// once, with its arrival time. Its order is the order the driver's concurrent reads stored it in:
// on this machine those reads are threads that may be held up before the driver sees their
// packet, which a read completing at dispatch level is not.
TEST_F(StatusMonitor, EveryControlMoveOfABurstReachesTheCallbackExactlyOnceWithItsArrivalTime) {
  ASSERT_TRUE(uIsMonitorReady());
  const uint32_t start = static_cast<uint32_t>(GetTickCount());
  for (uint8_t value = 0; value < 100; ++value) ASSERT_TRUE(fixture.mixer().moveControl(8, value));
  ASSERT_TRUE(zvtest::eventually([&] { return count(seen.hidi) >= 100; }));
  Sleep(20);
  std::lock_guard lock(seen.mutex);
  ASSERT_EQ(seen.hidi.size(), 100u);
  std::vector<bool> got(100, false);
  for (const auto &packet : seen.hidi) {
    ASSERT_EQ(packet.size(), 3u);
    ASSERT_EQ(packet[0], 0xB0);
    ASSERT_LT(packet[2], 100);
    EXPECT_FALSE(got[packet[2]]) << int(packet[2]) << " twice";
    got[packet[2]] = true;
  }
  // Stamped in milliseconds of interrupt time, the clock GetTickCount follows here.
  for (uint32_t stamp : seen.arrival) EXPECT_LE(stamp - start, 5000u);
}

// At a hand's pace (a button tapped, a fader moved on, a few milliseconds apart) every packet
// reaches the callback in the order the mixer sent it: never a release before its press.
TEST_F(StatusMonitor, ADjsTapsAndMovesReachTheCallbackInTheMixersOrder) {
  ASSERT_TRUE(uIsMonitorReady());
  std::vector<zvtest::HidiBytes> expected;
  for (uint8_t round = 0; round < 20; ++round) {
    const uint8_t note = static_cast<uint8_t>(48 + round % 8);
    ASSERT_TRUE(fixture.mixer().pressButton(note, true));
    Sleep(4);
    ASSERT_TRUE(fixture.mixer().pressButton(note, false));
    Sleep(4);
    ASSERT_TRUE(fixture.mixer().moveControl(8, round));
    Sleep(4);
    expected.push_back({0x90, note, 0x7F});
    expected.push_back({0x80, note, 0x00});
    expected.push_back({0xB0, 8, round});
  }
  ASSERT_TRUE(zvtest::eventually([&] { return count(seen.hidi) >= expected.size(); }));
  Sleep(20);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.hidi, expected);
}

TEST_F(StatusMonitor, UnplugAndReplugReportNoPortThenTheRealOneAndTheHandleWorksAgain) {
  {
    std::lock_guard lock(seen.mutex);
    seen.ports.clear();
  }
  ASSERT_TRUE(fixture.host.surpriseRemove(fixture.device));
  ASSERT_TRUE(zvtest::eventually([&] { return count(seen.ports) >= 1; }));
  ASSERT_TRUE(fixture.host.replug(fixture.device));
  ASSERT_TRUE(zvtest::eventually([&] { return count(seen.ports) >= 2; }, 10000));
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.ports[0].port, 0);
    EXPECT_EQ(seen.ports[0].otherPort, 0);
    EXPECT_EQ(seen.ports[1].port, 1);
    EXPECT_EQ(seen.ports[1].otherPort, 0);
  }
  uint32_t vendor = 0;
  EXPECT_EQ(QZ17_get_vendor_id(handle, &vendor), kQzOk);
  EXPECT_EQ(vendor, kUsbVendorId);
  ASSERT_TRUE(fixture.mixer().moveControl(12, 3));
  EXPECT_TRUE(zvtest::eventually([&] {
    std::lock_guard lock(seen.mutex);
    return !seen.hidi.empty() && seen.hidi.back() == zvtest::HidiBytes{0xB0, 12, 3};
  }));
}

TEST_F(StatusMonitor, PreferenceChangesReachTheCallbacksAndTheSameValuesAgainCallNothing) {
  MidiBeatClock clock = {1, 0};
  ASSERT_EQ(QZ17_set_midi_beat_clock(handle, &clock), kQzOk);
  MidiChannels channels = {5, 6};
  ASSERT_EQ(QZ17_set_midi_channels(handle, &channels), kQzOk);
  // Each preference is its own registry value: a pass may see one written and not yet the other.
  ASSERT_TRUE(zvtest::eventually([&] {
    std::lock_guard lock(seen.mutex);
    return !seen.beatClocks.empty() && seen.beatClocks.back().send == 1 && seen.beatClocks.back().receive == 0 &&
           !seen.channels.empty() && seen.channels.back().in == 5 && seen.channels.back().out == 6;
  }));
  const size_t beatClockCalls = count(seen.beatClocks);
  const size_t channelCalls = count(seen.channels);
  ASSERT_EQ(QZ17_set_midi_beat_clock(handle, &clock), kQzOk);
  ASSERT_EQ(QZ17_set_midi_channels(handle, &channels), kQzOk);
  Sleep(30);
  EXPECT_EQ(count(seen.beatClocks), beatClockCalls);
  EXPECT_EQ(count(seen.channels), channelCalls);
}

TEST_F(StatusMonitor, ABufferLengthStoredElsewhereReachesTheDriver) {
  AsioInfo *info = uGetAsioInfo(static_cast<DeviceInterfaceWrapper *>(handle));
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(zvtest::eventually([&] { return asioinfo::settingsInitialized(info); }));
  uWriteBufferSizeMillisecs(20);  // as another process's dialog would
  const ULONG expected = static_cast<ULONG>(uAsioBlockFramesForMillisecs(20, 48000.0));
  EXPECT_TRUE(zvtest::eventually([&] {
    return asioinfo::readWord(info, offsetof(AsioInfo, blockFrames)) == expected && asioinfo::settingsInitialized(info);
  }));
}

TEST_F(StatusMonitor, AClosedHandlesCallbacksAreNeverCalledAgain) {
  void *other = QZ17_open();  // keeps the monitor running
  QZ17_close(handle);
  const int before = seen.calls.load();
  for (uint8_t value = 0; value < 20; ++value) ASSERT_TRUE(fixture.mixer().moveControl(9, value));
  Sleep(50);
  EXPECT_EQ(seen.calls.load(), before);
  handle = other;
}

TEST_F(StatusMonitor, ACallbackClearedWhileDeliveriesRunIsNotRunningOnceTheClearReturns) {
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    for (uint8_t v = 0; !stop.load(); v = static_cast<uint8_t>((v + 1) & 0x7F)) fixture.mixer().moveControl(10, v);
  });
  ASSERT_TRUE(zvtest::eventually([&] { return seen.calls.load() > 10; }));
  QZ17_set_hidimsg_callback(handle, nullptr);
  const int after = seen.calls.load();
  Sleep(20);
  stop.store(true);
  mover.join();
  EXPECT_EQ(seen.calls.load(), after);
}

}  // namespace
