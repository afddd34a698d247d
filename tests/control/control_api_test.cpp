// The control API's exports against the real driver on a simulated mixer: results for bad input,
// what reaches the mixer, and the port, boot and identity queries.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "asio/device_wrapper.h"
#include "control/buffer_setting.h"
#include "control/control_api.h"
#include "control/hidi_output_queue.h"
#include "mixer_fixture.h"
#include "vorflux/asio_info_access.h"

namespace {

using zvtest::HidiBytes;

// No-op callbacks for the null-handle rows below, so each setter's answer comes from the handle
// and not from a missing function.
void ignoreSlot(unsigned char *) {}
void ignorePorts(UsbPortStatus *) {}
void ignoreChannels(MidiChannels *) {}
void ignoreBeatClock(MidiBeatClock *) {}

// Each test gets a handle opened in the constructor body, after the MixerFixture member exists,
// and closed in the destructor body, before that member is destroyed, so the handle never outlives
// the simulated mixer.
class ControlApi : public testing::Test {
 protected:
  ControlApi() { handle = QZ17_open(); }
  ~ControlApi() override { QZ17_close(handle); }

  // True when the mixer received these HIDI packets last, in this order.
  bool mixerGotLast(const std::vector<HidiBytes> &expected) {
    // Retried through zvtest::eventually; a received list shorter than expected counts as not yet,
    // and the compare starts expected.size() from the end, e.g. the last two of five received
    // packets.
    return zvtest::eventually([&] {
      const auto received = fixture.hidiReceived();
      return received.size() >= expected.size() &&
             std::equal(expected.begin(), expected.end(), received.end() - static_cast<long>(expected.size()));
    });
  }

  zvtest::MixerFixture fixture;
  void *handle = nullptr;
};

// Runs without the ControlApi fixture, so no handle is open; a note-on and a controls request on
// null both answer kQzUnavailable.
TEST(ControlApiWithoutHandles, SendingBeforeAnyOpenAnswers5) {
  EXPECT_EQ(QZ17_send_note_on(nullptr, 0x30, 0x7F), kQzUnavailable);
  EXPECT_EQ(QZ17_get_all_controls(nullptr), kQzUnavailable);
}

// One table row: a label printed when the row fails, the call to make with the fixture's handle,
// and the result that export must give.
struct BadInput {
  const char *call;
  std::function<int32_t(void *handle)> run;
  int32_t expected;
};

// Exports answer bad input differently: null handles mostly give kQzFailed but the MIDI channel
// calls give kQzUnavailable, while null records on a valid handle give kQzFailed or
// kQzInvalidArgument per export.
TEST_F(ControlApi, BadInputAnswersAsEachExportStates) {
  ASSERT_NE(handle, nullptr);
  // 300 bytes covers every count in the table, even 256 and the 255 that -1 becomes; 55 is the
  // longest sysex body accepted, as the next test shows, so 56 is refused.
  const unsigned char body[300] = {0x01, 0x02};
  // packet[0] is the HIDI byte count; each send_hidimsg row sets it just before its call.
  unsigned char packet[60] = {};
  uint32_t id = 0;
  VersionRecord version = {};
  int32_t flag = 0;
  // Starting at 7, 7 lets the check after the loop show that the null-handle port query, which
  // answers kQzOk, cleared both ports to 0.
  UsbPortStatus ports = {7, 7};
  MidiChannels channels = {1, 1};
  const BadInput rows[] = {
      // null handles
      {"get_vendor_id(null handle)", [&](void *) { return QZ17_get_vendor_id(nullptr, &id); }, kQzFailed},
      {"get_product_id(null handle)", [&](void *) { return QZ17_get_product_id(nullptr, &id); }, kQzFailed},
      {"get_driver_version(null handle)", [&](void *) { return QZ17_get_driver_version(nullptr, &version); }, kQzFailed},
      {"get_firmware_version(null handle)", [&](void *) { return QZ17_get_firmware_version(nullptr, &version); }, kQzFailed},
      {"is_boot_device(null handle)", [&](void *) { return QZ17_is_boot_device(nullptr, &flag); }, kQzFailed},
      {"get_usb_port_status(null handle)", [&](void *) { return QZ17_get_usb_port_status(nullptr, &ports); }, kQzOk},
      {"set_alt_product_id(null handle)", [&](void *) { return QZ17_set_alt_product_id(nullptr); }, kQzFailed},
      {"get_midi_channels(null handle)", [&](void *) { return QZ17_get_midi_channels(nullptr, &channels); }, kQzUnavailable},
      {"set_midi_channels(null handle)", [&](void *) { return QZ17_set_midi_channels(nullptr, &channels); }, kQzUnavailable},
      {"set_hidimsg_callback(null handle)", [&](void *) { return QZ17_set_hidimsg_callback(nullptr, ignoreSlot); }, kQzFailed},
      {"set_usb_port_status_callback(null handle)", [&](void *) { return QZ17_set_usb_port_status_callback(nullptr, ignorePorts); }, kQzFailed},
      {"set_midi_ch_callback(null handle)", [&](void *) { return QZ17_set_midi_ch_callback(nullptr, ignoreChannels); }, kQzFailed},
      {"set_midi_beat_clock_callback(null handle)", [&](void *) { return QZ17_set_midi_beat_clock_callback(nullptr, ignoreBeatClock); }, kQzFailed},
      // null records
      {"get_api_version(null)", [&](void *) { return QZ17_get_api_version(nullptr); }, kQzFailed},
      {"get_driver_version(null)", [&](void *h) { return QZ17_get_driver_version(h, nullptr); }, kQzFailed},
      {"get_firmware_version(null)", [&](void *h) { return QZ17_get_firmware_version(h, nullptr); }, kQzFailed},
      {"get_firmware_embedded_version(null)", [&](void *h) { return QZ17_get_firmware_embedded_version(h, nullptr); }, kQzFailed},
      {"is_boot_device(null)", [&](void *h) { return QZ17_is_boot_device(h, nullptr); }, kQzInvalidArgument},
      {"get_usb_port_status(null)", [&](void *h) { return QZ17_get_usb_port_status(h, nullptr); }, kQzInvalidArgument},
      {"get_midi_channels(null)", [&](void *h) { return QZ17_get_midi_channels(h, nullptr); }, kQzInvalidArgument},
      {"set_midi_channels(null)", [&](void *h) { return QZ17_set_midi_channels(h, nullptr); }, kQzInvalidArgument},
      {"get_midi_beat_clock(null)", [&](void *h) { return QZ17_get_midi_beat_clock(h, nullptr); }, kQzInvalidArgument},
      {"set_midi_beat_clock(null)", [&](void *h) { return QZ17_set_midi_beat_clock(h, nullptr); }, kQzInvalidArgument},
      {"get_buffer_millisecs(null)", [&](void *h) { return QZ17_get_buffer_millisecs(h, nullptr); }, kQzFailed},
      {"get_vendor_id(null id)", [&](void *h) { return QZ17_get_vendor_id(h, nullptr); }, kQzOk},
      {"send_hidimsg(null)", [&](void *h) { return QZ17_send_hidimsg(h, nullptr); }, kQzInvalidArgument},
      {"send_sys_ex(null data)", [&](void *h) { return QZ17_send_sys_ex(h, nullptr, 5); }, kQzInvalidArgument},
      // counts: only the low 8 bits count
      {"send_sys_ex(0)", [&](void *h) { return QZ17_send_sys_ex(h, body, 0); }, kQzInvalidArgument},
      {"send_sys_ex(56)", [&](void *h) { return QZ17_send_sys_ex(h, body, 56); }, kQzInvalidArgument},
      {"send_sys_ex(59)", [&](void *h) { return QZ17_send_sys_ex(h, body, 59); }, kQzInvalidArgument},
      {"send_sys_ex(255)", [&](void *h) { return QZ17_send_sys_ex(h, body, 255); }, kQzInvalidArgument},
      {"send_sys_ex(256)", [&](void *h) { return QZ17_send_sys_ex(h, body, 256); }, kQzInvalidArgument},
      {"send_sys_ex(-1)", [&](void *h) { return QZ17_send_sys_ex(h, body, -1); }, kQzInvalidArgument},
      {"send_hidimsg(count 0)", [&](void *h) { packet[0] = 0; return QZ17_send_hidimsg(h, packet); }, kQzInvalidArgument},
      {"send_hidimsg(count 59)", [&](void *h) { packet[0] = 59; return QZ17_send_hidimsg(h, packet); }, kQzInvalidArgument},
      {"send_hidimsg(count 255)", [&](void *h) { packet[0] = 255; return QZ17_send_hidimsg(h, packet); }, kQzInvalidArgument},
  };
  // Every row runs with the fixture's handle; the null-handle rows ignore it.
  for (const BadInput &row : rows) EXPECT_EQ(row.run(handle), row.expected) << row.call;
  EXPECT_EQ(ports.port, 0);  // a failed port query reads as "not connected"
  EXPECT_EQ(ports.otherPort, 0);
  // None of the refused sends left a packet waiting in the HIDI output queue.
  EXPECT_FALSE(uHidiOutputQueueHasPending());
}

TEST_F(ControlApi, SendFunctionsFrameTheirMessages) {
  unsigned char body[55];
  // Body bytes are 0..54; 55 is the longest body, framed as F0 17, the body, then F7, 58 bytes in
  // all.
  for (int i = 0; i < 55; ++i) body[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(QZ17_send_sys_ex(handle, body, 55), kQzOk);
  HidiBytes longest = {0xF0, 0x17};
  longest.insert(longest.end(), body, body + 55);
  longest.push_back(0xF7);
  ASSERT_TRUE(mixerGotLast({longest}));
  // 261 is 0x105, so only the low byte 5 counts and the first five body bytes 0..4 go out.
  ASSERT_EQ(QZ17_send_sys_ex(handle, body, 261), kQzOk);  // low byte 5
  ASSERT_TRUE(mixerGotLast({{0xF0, 0x17, 0, 1, 2, 3, 4, 0xF7}}));
  // 0x130 reaches the mixer as note 0x30.
  ASSERT_EQ(QZ17_send_note_on(handle, 0x130, 0x7F), kQzOk);  // low 8 bits
  ASSERT_EQ(QZ17_send_note_off(handle, 0x30), kQzOk);
  ASSERT_EQ(QZ17_send_control_change(handle, 8, 0x40), kQzOk);
  // The request for all controls goes out as the sysex F0 17 04 F7, checked below.
  ASSERT_EQ(QZ17_get_all_controls(handle), kQzOk);
  // A raw packet: the first byte counts the bytes after it, here 2, and F8 90 goes out unchanged
  // and unframed.
  const unsigned char raw[] = {2, 0xF8, 0x90};
  ASSERT_EQ(QZ17_send_hidimsg(handle, raw), kQzOk);
  EXPECT_TRUE(mixerGotLast({{0x90, 0x30, 0x7F}, {0x80, 0x30, 0x00}, {0xB0, 0x08, 0x40}, {0xF0, 0x17, 0x04, 0xF7}, {0xF8, 0x90}}));
  // The note-off after the note-on leaves button 0x30 at 0, and control 8 holds the 0x40 just
  // sent.
  EXPECT_EQ(fixture.mixer().surface().buttonLight(0x30), 0);
  EXPECT_EQ(fixture.mixer().surface().value(8), 0x40);
}

TEST_F(ControlApi, PortStatusDecodesTheMixersWordAndMarksTheRecord) {
  struct Row {
    uint8_t hostPort;
    bool otherInUse;
    int32_t port, otherPort;
  };
  // hostPort 0 maps to port 1 and 1 to port 2; when the other port is in use, otherPort is the
  // remaining one, else 0, e.g. hostPort 1 with the other in use gives port 2 and otherPort 1.
  const Row rows[] = {{0, false, 1, 0}, {1, false, 2, 0}, {0, true, 1, 2}, {1, true, 2, 1}};
  for (const Row &row : rows) {
    fixture.mixer().setHostPort(row.hostPort);
    fixture.mixer().setOtherPortInUse(row.otherInUse);
    UsbPortStatus status = {};
    ASSERT_EQ(QZ17_get_usb_port_status(handle, &status), kQzOk);
    EXPECT_EQ(status.port, row.port);
    EXPECT_EQ(status.otherPort, row.otherPort);
    AsioInfo *info = uGetAsioInfo(static_cast<DeviceInterfaceWrapper *>(handle));
    ASSERT_NE(info, nullptr);
    // portStatus[k] is set when port k + 1 is either ours or the other's, so the last row marks
    // both entries and the first only entry 0.
    EXPECT_EQ(info->portStatus[0], row.port == 1 || row.otherPort == 1);
    EXPECT_EQ(info->portStatus[1], row.port == 2 || row.otherPort == 2);
  }
}

TEST_F(ControlApi, IdentityVersionsAndTheCachedBootState) {
  uint32_t vendor = 0, product = 0;
  ASSERT_EQ(QZ17_get_vendor_id(handle, &vendor), kQzOk);
  ASSERT_EQ(QZ17_get_product_id(handle, &product), kQzOk);
  EXPECT_EQ(vendor, kUsbVendorId);
  EXPECT_EQ(product, kUsbProductId);
  // Starting at 9s shows that each query below overwrites all four fields, reserved and build
  // included.
  VersionRecord v = {9, 9, 9, 9};
  ASSERT_EQ(QZ17_get_api_version(&v), kQzOk);
  EXPECT_EQ(std::vector<int32_t>({v.major, v.minor, v.reserved, v.build}), std::vector<int32_t>({0, 17, 0, 0}));
  ASSERT_EQ(QZ17_get_driver_version(handle, &v), kQzOk);
  EXPECT_EQ(std::vector<int32_t>({v.major, v.minor, v.reserved, v.build}), std::vector<int32_t>({1, 2, 0, 0}));
  ASSERT_EQ(QZ17_get_firmware_version(handle, &v), kQzOk);
  EXPECT_EQ(std::vector<int32_t>({v.major, v.minor, v.reserved, v.build}), std::vector<int32_t>({2, 21, 0, 258}));
  // The embedded version answers on a null handle and differs from the firmware version only in
  // its build, 0.
  ASSERT_EQ(QZ17_get_firmware_embedded_version(nullptr, &v), kQzOk);
  EXPECT_EQ(std::vector<int32_t>({v.major, v.minor, v.reserved, v.build}), std::vector<int32_t>({2, 21, 0, 0}));
  // The monitor and this handle both ask; the mixer is asked once.
  for (int i = 0; i < 3; ++i) {
    int32_t isBoot = 7;
    ASSERT_EQ(QZ17_is_boot_device(handle, &isBoot), kQzOk);
    EXPECT_EQ(isBoot, 0);
  }
  // Counting only kCmdBootDeviceState messages keeps the mixer's other traffic out of this count.
  EXPECT_EQ(fixture.mixer().messages().receivedCount(kCmdBootDeviceState), 1u);
  EXPECT_EQ(QZ17_set_alt_product_id(handle), kQzOk);
}

TEST_F(ControlApi, PreferencesReadBackAsStored) {
  MidiBeatClock clock = {5, 5};
  // Before any set, the stored beat clock reads send 0, receive 1, replacing the 5s.
  ASSERT_EQ(QZ17_get_midi_beat_clock(handle, &clock), kQzOk);
  EXPECT_EQ(clock.send, 0);
  EXPECT_EQ(clock.receive, 1);
  clock = {7, 0};
  // A nonzero send is stored as 1, so {7, 0} reads back as send 1, receive 0.
  ASSERT_EQ(QZ17_set_midi_beat_clock(handle, &clock), kQzOk);
  ASSERT_EQ(QZ17_get_midi_beat_clock(handle, &clock), kQzOk);
  EXPECT_EQ(clock.send, 1);
  EXPECT_EQ(clock.receive, 0);
  MidiChannels channels = {3, 12};
  ASSERT_EQ(QZ17_set_midi_channels(handle, &channels), kQzOk);
  channels = {};
  ASSERT_EQ(QZ17_get_midi_channels(handle, &channels), kQzOk);
  EXPECT_EQ(channels.in, 3);
  EXPECT_EQ(channels.out, 12);
  AsioInfo *info = uGetAsioInfo(static_cast<DeviceInterfaceWrapper *>(handle));
  // The channels also land in the AsioInfo words at midiInChannel and midiOutChannel, read back
  // through asioinfo::readWord.
  EXPECT_EQ(asioinfo::readWord(info, offsetof(AsioInfo, midiInChannel)), 3u);
  EXPECT_EQ(asioinfo::readWord(info, offsetof(AsioInfo, midiOutChannel)), 12u);
}

}  // namespace
