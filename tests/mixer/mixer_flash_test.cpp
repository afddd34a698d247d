// Flash through the message pipe: 32-byte writes in the boot loader, acknowledged only at
// addresses ending in E0; reads of up to 54 bytes; the section table at 0x4000.
#include <gtest/gtest.h>

#include <cstring>

#include "mixer_test_host.h"
#include "sim/flash_memory.h"
#include "vorflux/wire_protocol.h"

namespace {

using mixertest::flashPayload;
using mixertest::MixerFixture;
using mixertest::payloadOf;

std::vector<uint8_t> pattern(uint8_t seed, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
  return v;
}

class MixerFlash : public MixerFixture {
 protected:
  std::vector<uint8_t> readFlash(uint32_t address, uint8_t count) {
    send(kCmdFlashRead, flashPayload(address, {count}));
    auto packets = drain();
    if (packets.size() != 1) return {};
    EXPECT_EQ(packets[0][0], kCmdFlashRead);
    EXPECT_EQ(payloadOf(packets[0], 4), flashPayload(address, {})) << "address echoed";
    return {packets[0].begin() + 10, packets[0].begin() + 10 + packets[0][9]};
  }
};

TEST_F(MixerFlash, WritesInTheBootLoaderReadBackAndAreAcknowledgedOnlyAtE0) {
  send(kCmdEnterBootDevice);
  struct Case {
    uint32_t address;
    bool acknowledged;
  };
  const Case cases[] = {{0x00030000, false}, {0x000300C0, false}, {0x000300E0, true},
                        {0x000301E0, true},  {0x000302E1, false}, {0x0003E000, false}};
  uint8_t seed = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    const auto data = pattern(seed++, 32);
    ASSERT_EQ(send(kCmdFlashWrite, flashPayload(c.address, data)), usbsim::PacketResult::ok);
    const auto packets = drain();
    ASSERT_EQ(packets.size(), c.acknowledged ? 1u : 0u);
    if (c.acknowledged) {
      EXPECT_EQ(packets[0][0], kCmdFlashWrite);
      EXPECT_EQ(payloadOf(packets[0], 36), flashPayload(c.address, data)) << "address and bytes as written";
    }
    EXPECT_EQ(readFlash(c.address, 32), data);
  }
}

TEST_F(MixerFlash, WritesOutsideTheBootLoaderOrOutsideFlashAreRefusedWithoutReply) {
  const auto before = mixer.flash().bytes(0x000300E0, 32);
  send(kCmdFlashWrite, flashPayload(0x000300E0, pattern(9, 32)));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(mixer.flash().bytes(0x000300E0, 32), before);

  send(kCmdEnterBootDevice);
  send(kCmdFlashWrite, flashPayload(sim::kFlashBytes - 0x10, pattern(9, 32)));
  send(kCmdFlashWrite, flashPayload(0xFFFFFFE0, pattern(9, 32)));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(mixer.firmware().refusedFlashWrites(), 3u);
}

TEST_F(MixerFlash, AnInjectedFailureLosesExactlyTheChosenWriteWithoutReply) {
  mixer.firmware().setBootMode(true);
  const auto before = mixer.flash().bytes(0x000301E0, 32);
  mixer.firmware().failFlashWrite(2);
  send(kCmdFlashWrite, flashPayload(0x000300E0, pattern(1, 32)));
  send(kCmdFlashWrite, flashPayload(0x000301E0, pattern(2, 32)));
  send(kCmdFlashWrite, flashPayload(0x000302E0, pattern(3, 32)));
  const auto packets = drain();
  ASSERT_EQ(packets.size(), 2u) << "the failed write is not acknowledged";
  EXPECT_EQ(readBe32(&packets[0][5]), 0x000300E0u);
  EXPECT_EQ(readBe32(&packets[1][5]), 0x000302E0u);
  EXPECT_EQ(mixer.flash().bytes(0x000301E0, 32), before);
  EXPECT_EQ(mixer.flash().bytes(0x000302E0, 32), pattern(3, 32));
  EXPECT_EQ(mixer.firmware().refusedFlashWrites(), 1u);
}

TEST_F(MixerFlash, ReadsAreCutTo54BytesAndRangesOutsideFlashGetNoReply) {
  const auto expected = mixer.flash().bytes(sim::kSectionTableAddress, 54);
  EXPECT_EQ(readFlash(sim::kSectionTableAddress, 54), expected);
  EXPECT_EQ(readFlash(sim::kSectionTableAddress, 200), expected);
  EXPECT_TRUE(readFlash(sim::kSectionTableAddress, 0).empty());
  send(kCmdFlashRead, flashPayload(sim::kFlashBytes - 10, {54}));
  EXPECT_TRUE(drain().empty());
}

TEST_F(MixerFlash, SectionTableAt0x4000DescribesTheFactoryFirmwareInFlash) {
  const auto table = mixer.flash().sectionTable();
  ASSERT_GE(table.size(), 2u);
  EXPECT_EQ(table[0].address, sim::kSectionTableAddress);
  EXPECT_EQ(table[0].length % 32, 0u);
  // Entry 0 covers the table after itself; every other entry covers its whole section.
  const auto tableBytes = mixer.flash().bytes(sim::kSectionTableAddress, table[0].length);
  EXPECT_EQ(table[0].checksum, sim::firmwareSectionCrc(tableBytes.data() + 12, tableBytes.size() - 12));
  for (size_t i = 1; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].length % 32, 0u);
    const auto section = mixer.flash().bytes(table[i].address, table[i].length);
    ASSERT_EQ(section.size(), table[i].length);
    EXPECT_EQ(table[i].checksum, sim::firmwareSectionCrc(section.data(), section.size()));
  }
}

TEST(FirmwareSectionCrc, IsTheRawRegisterOfCrc32) {
  const char *check = "123456789";
  EXPECT_EQ(sim::firmwareSectionCrc(reinterpret_cast<const uint8_t *>(check), 9), 0x9B63D02Cu);
  EXPECT_EQ(sim::firmwareSectionCrc(nullptr, 0), 0xFFFFFFFFu);
}

TEST(FlashMemory, InstallingAPayloadPlacesEachSectionAtItsAddressOrNothingAtAll) {
  sim::FlashMemory flash;
  // A table of 64 bytes (entry 0, one section, end) and a 32-byte section for 0x9000.
  std::vector<uint8_t> payload(64 + 32, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&payload[at], &v, 4); };
  put(0, sim::kSectionTableAddress);
  put(4, 64);
  put(12, 0x9000);
  put(16, 32);
  for (size_t i = 0; i < 32; ++i) payload[64 + i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(flash.installPayload(payload));
  EXPECT_EQ(flash.bytes(0x9000, 32), std::vector<uint8_t>(payload.begin() + 64, payload.end()));
  EXPECT_EQ(flash.sectionTable().size(), 2u);

  auto broken = payload;
  const uint32_t tooLong = 4096;  // the section would run past the payload
  std::memcpy(&broken[16], &tooLong, 4);
  const auto before = flash.bytes(sim::kSectionTableAddress, 64);
  EXPECT_FALSE(flash.installPayload(broken));
  EXPECT_EQ(flash.bytes(sim::kSectionTableAddress, 64), before);
}

}  // namespace
