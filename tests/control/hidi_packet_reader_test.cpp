// Reading the MIDI messages of incoming HIDI packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/hidi_packet_reader.h"

namespace {

HidiPacket packetOf(std::initializer_list<uint8_t> bytes) {  // count byte first
  HidiPacket packet = {};
  std::copy(bytes.begin(), bytes.end(), packet.bytes);
  return packet;
}

// Walks a packet the way callers do and writes what it read: "on 60", "cc 7 100", "sx 82 1",
// "skip f7", "fail".
std::string walk(HidiPacket packet) {
  HidiPacketReader reader;
  reader.attach(&packet);
  std::string out;
  for (uint8_t status = reader.peekStatus(); status != kMidiNoStatus; status = reader.peekStatus()) {
    int32_t a = -1, b = -1;
    int failed = 0;
    switch (status) {
      case kMidiNoteOn: failed = reader.readNoteOn(&a); out += failed ? "" : "on " + std::to_string(a) + ";"; break;
      case kMidiNoteOff: failed = reader.readNoteOff(&a); out += failed ? "" : "off " + std::to_string(a) + ";"; break;
      case kMidiControlChange:
        failed = reader.readControlChange(&a, &b);
        out += failed ? "" : "cc " + std::to_string(a) + " " + std::to_string(b) + ";";
        break;
      case kMidiSysExStart:
        failed = reader.readSysEx(&a, &b);
        out += failed ? "" : "sx " + std::to_string(a) + " " + std::to_string(b) + ";";
        break;
      default:
        out += "skip;";
        reader.skipByte();
    }
    if (failed) return out + "fail";
  }
  return out;
}

TEST(HidiPacketReader, WalksPackets) {
  struct Row {
    HidiPacket packet;
    const char *expected;
  };
  const Row rows[] = {
      {packetOf({3, 0x90, 0x3C, 0x7F}), "on 60;"},
      {packetOf({6, 0xB0, 0x07, 0x64, 0xB0, 0x0A, 0x20}), "cc 7 100;cc 10 32;"},
      {packetOf({5, 0xF0, 0x17, 0x52, 0x01, 0xF7}), "sx 82 1;"},  // F7 is among the last two bytes
      {packetOf({4, 0xF0, 0x17, 0x52, 0xF7}), "sx 82 247;"},
      {packetOf({3, 0xF0, 0x17, 0x52}), "fail"},  // fewer than four bytes for a system exclusive
      {packetOf({2, 0x90, 0x3C}), ""},            // fewer than three bytes: nothing is found
      {packetOf({0}), ""},
      {packetOf({6, 0xF8, 0xF8, 0x80, 0x30, 0x00, 0xF8}), "skip;skip;off 48;"},
      {packetOf({4, 0x05, 0x90, 0x3C, 0x7F}), "on 60;"},  // data bytes before a status are passed over
  };
  for (const Row &row : rows) EXPECT_EQ(walk(row.packet), row.expected) << "count " << int(row.packet.bytes[0]);
}

TEST(HidiPacketReader, AReadOfTheWrongMessageFailsAndClearsItsOutputs) {
  HidiPacket packet = packetOf({3, 0x91, 0x3C, 0x7F});  // note on, channel 2
  HidiPacketReader reader;
  reader.attach(&packet);
  EXPECT_EQ(reader.peekStatus(), 0x91);
  int32_t note = 99;
  EXPECT_EQ(reader.readNoteOn(&note), 1);
  EXPECT_EQ(note, 0);
  int32_t controller = 5, value = 5;
  HidiPacket empty = packetOf({0});
  reader.attach(&empty);
  EXPECT_EQ(reader.readControlChange(&controller, &value), 1);
  EXPECT_EQ(controller, 0);
  EXPECT_EQ(value, 0);
}

TEST(HidiPacketReader, AnOverlongCountIsCutTo58InThePacket) {
  HidiPacket packet = packetOf({70});
  packet.bytes[56] = 0x90;
  packet.bytes[57] = 0x3C;
  packet.bytes[58] = 0x7F;
  HidiPacketReader reader;
  reader.attach(&packet);
  EXPECT_EQ(packet.bytes[0], 58);
  int32_t note = 0;
  EXPECT_EQ(reader.readNoteOn(&note), 0);
  EXPECT_EQ(note, 0x3C);
}

}  // namespace
