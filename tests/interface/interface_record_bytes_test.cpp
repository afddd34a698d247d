// Byte placement of the shared records as the other side of the boundary reads them: the
// compile-time offset checks pin the layout, these show that values land little-endian at those
// bytes, which is what a client compiled elsewhere sees.
#include <gtest/gtest.h>

#include <minwindef.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "vorflux/driver_interface.h"

namespace {

template <typename T>
std::vector<uint8_t> bytesAt(const T &record, size_t offset, size_t width) {
  const auto *p = reinterpret_cast<const uint8_t *>(&record) + offset;
  return {p, p + width};
}

TEST(InterfaceRecordBytes, AsioInfoFieldsLandLittleEndianAtTheirOffsets) {
  auto info = std::make_unique<AsioInfo>();
  std::memset(info.get(), 0, sizeof(AsioInfo));
  info->lastBlockTime = 0x0102030405060708ull;
  info->asioBlockCount = 0x1112131415161718ull;
  info->tailRequestBytes = -2;
  info->hidiRing[999].arrivalMs = 0xA1B2C3D4u;
  info->cPacketRing[1][0] = 0x5C;
  info->portStatus[1] = 1;
  info->lastFirmwareUpdate = 0x0000BEEFu;
  info->stats[StatsWord::readReqSamples + kStatsHistoryLength - 1] = 0xCAFEF00Du;

  struct Case {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {1, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {821, {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11}},
      {889, {0xFE, 0xFF, 0xFF, 0xFF}},
      {909 + 999 * 63 + 59, {0xD4, 0xC3, 0xB2, 0xA1}},
      {63913 + 59, {0x5C}},
      {122918, {0x01}},
      {122963, {0xEF, 0xBE, 0x00, 0x00}},
      {123251, {0x0D, 0xF0, 0xFE, 0xCA}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(bytesAt(*info, c.offset, c.bytes.size()), c.bytes) << "offset " << c.offset;
}

// The driver answers by id and direction alone, so two names for one id would route two
// different requests to one handler.
TEST(InterfaceRecordBytes, DeviceMessageIdsAreDistinct) {
  const uint32_t ids[] = {kDevMsgClientStreaming, kDevMsgHidiPacket,      kDevMsgSettingWord,
                          kDevMsgUsbPortStatus,   kDevMsgBootDevice,      kDevMsgFlash,
                          kDevMsgFirmwareUpdateDone, kDevMsgProductId,    kDevMsgVendorId,
                          kDevMsgDriverVersion,   kDevMsgUsbSpeed,        kDevMsgFirmwareVersion,
                          kDevMsgAltProductId,    kDevMsgBlockSamples,    kDevMsgBufferExtraMs};
  std::set<uint32_t> seen;
  for (uint32_t id : ids) EXPECT_TRUE(seen.insert(id).second) << "message id " << id << " used twice";
  EXPECT_NE(kDevMsgGet, kDevMsgSet);
}

TEST(InterfaceRecordBytes, InterfaceGuidConvertsIntoThePlatformGuidByteForByte) {
  const GUID g = toPlatformGuid<GUID>(kVorfluxInterfaceGuid);
  EXPECT_EQ(std::memcmp(&g, &kVorfluxInterfaceGuid, sizeof g), 0);
  const uint8_t expectedStart[] = {0x3F, 0xB5, 0x08, 0x4A, 0x0E, 0x18, 0xE8, 0x4E};
  EXPECT_EQ(std::memcmp(&g, expectedStart, sizeof expectedStart), 0);
}

}  // namespace
