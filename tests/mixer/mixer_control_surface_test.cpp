// The control surface behind HIDI: the full report on F0 17 04 F7, control changes in both
// directions, buttons, and the USB port packets.
#include <gtest/gtest.h>

#include <map>

#include "mixer_test_host.h"
#include "sim/control_surface.h"
#include "vorflux/wire_protocol.h"

namespace {

using mixertest::MixerFixture;

struct Midi {
  std::vector<std::vector<uint8_t>> messages;
};

// Splits each HIDI packet into whole MIDI messages; fails the test on a message cut at a packet
// end or a packet that does not start with a status byte.
Midi parseHidi(const std::vector<sim::PacketBytes> &packets) {
  Midi midi;
  for (const auto &p : packets) {
    EXPECT_EQ(p[0], kDevicePacketHidi);
    const size_t count = p[5];
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 58u);
    size_t i = 0;
    const uint8_t *bytes = &p[6];
    while (i < count) {
      EXPECT_TRUE(bytes[i] & 0x80) << "packet does not continue with a status byte";
      size_t n = 3;
      if (bytes[i] == 0xF0) {
        n = 1;
        while (i + n < count && bytes[i + n - 1] != 0xF7) ++n;
      }
      EXPECT_LE(i + n, count) << "message cut at the packet end";
      midi.messages.emplace_back(bytes + i, bytes + std::min(i + n, count));
      i += n;
    }
  }
  return midi;
}

std::vector<uint8_t> hidiRequest(std::vector<uint8_t> midi) {
  midi.insert(midi.begin(), static_cast<uint8_t>(midi.size()));
  return midi;
}

TEST_F(MixerFixture, RequestForAllControlsReportsEveryControlOnceThenTheControlPoint) {
  ASSERT_EQ(send(kCmdHidiToDevice, hidiRequest({0xF0, 0x17, 0x04, 0xF7})), usbsim::PacketResult::ok);
  const auto packets = drain();
  ASSERT_GE(packets.size(), 2u);
  const auto midi = parseHidi(packets);

  std::map<uint8_t, uint8_t> cc, notes;
  for (const auto &m : midi.messages) {
    if (m[0] == 0xB0) {
      EXPECT_TRUE(cc.emplace(m[1], m[2]).second) << "control reported twice";
    } else if (m[0] == 0x80 || m[0] == 0x90) {
      EXPECT_TRUE(notes.emplace(m[1], m[0]).second) << "button reported twice";
    }
  }
  size_t controls = 0, buttons = 0;
  for (const auto &c : sim::mixerControls()) {
    if (c.kind == sim::ControlKind::button) {
      ++buttons;
      EXPECT_EQ(notes[c.number], 0x80) << c.name << " reported as released";
    } else {
      ++controls;
      ASSERT_TRUE(cc.count(c.number)) << c.name;
      EXPECT_EQ(cc[c.number], c.initial) << c.name;
    }
  }
  EXPECT_EQ(cc.size(), controls);
  EXPECT_EQ(notes.size(), buttons);
  EXPECT_EQ(midi.messages.back(), (std::vector<uint8_t>{0xF0, 0x17, 0x52, 0x00, 0xF7}));
  EXPECT_EQ(mixer.surface().reportRequests(), 1u);
}

TEST_F(MixerFixture, ControlChangesFromTheHostAreAppliedAndReportedBack) {
  // A settings choice, a fader, a light for a button, a control the mixer lacks, another channel.
  send(kCmdHidiToDevice,
       hidiRequest({0xB0, 41, 32, 0xB0, 12, 100, 0x90, 52, 0x40, 0xB0, 90, 1, 0xB1, 12, 7}));
  EXPECT_EQ(mixer.surface().value(41), 32);
  EXPECT_EQ(mixer.surface().value(12), 100);
  EXPECT_EQ(mixer.surface().buttonLight(52), 0x40);
  EXPECT_FALSE(mixer.surface().value(90).has_value());
  EXPECT_TRUE(drain().empty()) << "control changes are not echoed";

  send(kCmdHidiToDevice, hidiRequest({0xF0, 0x17, 0x04, 0xF7}));
  std::map<uint8_t, uint8_t> cc;
  for (const auto &m : parseHidi(drain()).messages)
    if (m[0] == 0xB0) cc[m[1]] = m[2];
  EXPECT_EQ(cc[41], 32);
  EXPECT_EQ(cc[12], 100);
}

TEST_F(MixerFixture, MalformedHostMidiChangesNothing) {
  struct Case {
    const char *name;
    std::vector<uint8_t> midi;
  };
  const Case cases[] = {
      {"control change cut short", {0xB0, 12}},
      {"data byte where a value belongs", {0xB0, 12, 0x90}},
      {"stray data bytes", {12, 99}},
      {"request without its end", {0xF0, 0x17, 0x04}},
      {"other manufacturer", {0xF0, 0x18, 0x04, 0xF7}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    send(kCmdHidiToDevice, hidiRequest(c.midi));
    EXPECT_EQ(mixer.surface().value(12), 64);
    EXPECT_TRUE(drain().empty());
  }
  EXPECT_EQ(mixer.surface().reportRequests(), 0u);
}

TEST_F(MixerFixture, MovingAControlOrPressingAButtonSendsOneHidiPacket) {
  struct Case {
    const char *name;
    bool isButton;
    uint8_t number;
    uint8_t value;  // buttons: 1 = down
    std::vector<uint8_t> midi;
  };
  const Case cases[] = {
      {"crossfader", false, 12, 127, {0xB0, 12, 127}},
      {"echo mode", false, 40, 96, {0xB0, 40, 96}},
      {"cue pressed", true, 48, 1, {0x90, 48, 0x7F}},
      {"cue released", true, 48, 0, {0x80, 48, 0x00}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.isButton ? mixer.pressButton(c.number, c.value != 0) : mixer.moveControl(c.number, c.value));
    const auto packets = drain();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(parseHidi(packets).messages, std::vector<std::vector<uint8_t>>{c.midi});
  }
  EXPECT_EQ(mixer.surface().value(40), 96);
  EXPECT_FALSE(mixer.moveControl(90, 1)) << "no such control";
  EXPECT_FALSE(mixer.moveControl(12, 128)) << "not a MIDI value";
  EXPECT_FALSE(mixer.pressButton(12, true)) << "a fader is not a button";
  EXPECT_TRUE(drain().empty());
}

TEST_F(MixerFixture, PortChangesAreReportedByPacketAndByThePortStatusCommand) {
  mixer.setHostPort(1);
  mixer.setOtherPortInUse(true);
  auto packets = drain();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0][0], kDevicePacketPortSet);
  EXPECT_EQ(packets[0][4] & 1, 0) << "the other port is port 0";

  send(kCmdPortStatus);
  packets = drain();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0][5], 1) << "this computer is on the second port";
  EXPECT_EQ(packets[0][6], 1) << "the other port is in use";

  mixer.setOtherPortInUse(false);
  packets = drain();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0][0], kDevicePacketPortClear);

  // Byte 4 = 3 names port 1 (bit 0).
  sim::PacketBytes raw = sim::makePacket(kDevicePacketPortSet, 0x03000000u);
  ASSERT_TRUE(mixer.injectPacket(raw));
  EXPECT_EQ(drain().at(0)[4], 3);
}

TEST_F(MixerFixture, ControlPassingToTheOtherPortIsAnnounced) {
  mixer.setControlPoint(1);
  auto packets = drain();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(parseHidi({packets[0]}).messages,
            std::vector<std::vector<uint8_t>>({{0xF0, 0x17, 0x52, 0x01, 0xF7}}));
  EXPECT_EQ(packets[1][0], kDevicePacketOtherPortControl);

  mixer.setControlPoint(0);
  EXPECT_EQ(drain().size(), 1u) << "control back on this computer's port: no 0xFD";
}

TEST(HidiBatch, PacksWholeMessagesUpTo58Bytes) {
  sim::HidiBatch batch;
  const uint8_t cc[] = {0xB0, 1, 2};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(batch.add(cc, sizeof cc));
  ASSERT_EQ(batch.count, 2u);
  EXPECT_EQ(batch.packets[0][0], 57) << "19 messages; the 20th would not fit whole";
  EXPECT_EQ(batch.packets[1][0], 3);
  std::vector<uint8_t> tooLong(59, 0xF8);
  EXPECT_FALSE(batch.add(tooLong.data(), tooLong.size()));
}

}  // namespace
