// The wire protocol as the other end of the cable reads it: the packet record's bytes, the byte
// order helpers against hand-written byte sequences, and codes that the receiver can tell apart.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "vorflux/wire_protocol.h"

namespace {

TEST(WireProtocol, DevicePacketCarriesTheTagLittleEndianAfterTheKindByte) {
  DevicePacket packet{};
  packet.kind = kCmdFlashRead;
  packet.tag = kDeviceProtocolTag;
  packet.payload[0] = 0x11;
  packet.payload[kDevicePacketPayloadBytes - 1] = 0x77;
  uint8_t bytes[kDevicePacketBytes];
  std::memcpy(bytes, &packet, sizeof bytes);
  const uint8_t expectedHeader[] = {21, 0xDE, 0xC0, 0xA5, 0x17, 0x11};
  EXPECT_EQ(std::memcmp(bytes, expectedHeader, sizeof expectedHeader), 0);
  EXPECT_EQ(bytes[63], 0x77);
  EXPECT_EQ(readLe32(&bytes[offsetof(DevicePacket, tag)]), kDeviceProtocolTag);
}

struct ByteOrderCase {
  uint8_t bytes[4];
  uint16_t le16;
  uint32_t le32;
  uint32_t be32;
};

const ByteOrderCase kByteOrderCases[] = {
    {{0x01, 0x02, 0x03, 0x04}, 0x0201, 0x04030201u, 0x01020304u},
    {{0xFF, 0x00, 0x80, 0x7F}, 0x00FF, 0x7F8000FFu, 0xFF00807Fu},  // high bits stay unsigned
    {{0x00, 0x00, 0x40, 0xE0}, 0x0000, 0xE0400000u, 0x000040E0u},  // an acknowledged flash address
    {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu},
};

TEST(WireProtocol, ByteOrderHelpersReadAndWriteTheBytesInTheirOrder) {
  for (const auto &c : kByteOrderCases) {
    EXPECT_EQ(readLe16(c.bytes), c.le16);
    EXPECT_EQ(readLe32(c.bytes), c.le32);
    EXPECT_EQ(readBe32(c.bytes), c.be32);

    // Writers touch only their own bytes.
    uint8_t out[6];
    std::memset(out, 0xA5, sizeof out);
    writeLe32(out + 1, c.le32);
    EXPECT_EQ(std::memcmp(out + 1, c.bytes, 4), 0);
    EXPECT_EQ(out[0], 0xA5);
    EXPECT_EQ(out[5], 0xA5);
    std::memset(out, 0xA5, sizeof out);
    writeBe32(out + 1, c.be32);
    EXPECT_EQ(std::memcmp(out + 1, c.bytes, 4), 0);
    EXPECT_EQ(out[5], 0xA5);
    std::memset(out, 0xA5, sizeof out);
    writeLe16(out + 1, c.le16);
    EXPECT_EQ(std::memcmp(out + 1, c.bytes, 2), 0);
    EXPECT_EQ(out[3], 0xA5);
  }
}

// A reply carries its command's code in the kind byte, so the host files a packet as a reply or as
// an unsolicited one by that byte alone: no code may be used twice or be an unsolicited kind.
TEST(WireProtocol, CommandCodesAreDistinctAndNoneIsAnUnsolicitedKind) {
  const uint8_t commands[] = {kCmdFirmwareVersion, kCmdBootDeviceState, kCmdFlashWrite,      kCmdFlashRead,
                              kCmdUpdateFinished,  kCmdEnterBootDevice, kCmdAlternateProductId,
                              kCmdNormalProductId, kCmdPowerUp,         kCmdHidiToDevice,    kCmdSettingWord,
                              kCmdPortStatus};
  const uint8_t unsolicited[] = {kDevicePacketHidi, kDevicePacketC, kDevicePacketPortSet, kDevicePacketPortClear,
                                 kDevicePacketOtherPortControl};
  std::set<uint8_t> seen;
  for (uint8_t code : commands) EXPECT_TRUE(seen.insert(code).second) << "command " << int{code} << " used twice";
  for (uint8_t kind : unsolicited) EXPECT_TRUE(seen.insert(kind).second) << "kind " << int{kind} << " used twice";
}

}  // namespace
