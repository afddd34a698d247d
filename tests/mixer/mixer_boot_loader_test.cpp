// The boot loader: entered by command 23 with a restart under its own identity, flash written
// through it, and command 22 starting the firmware only when the flash holds a complete one.
#include <gtest/gtest.h>

#include <cstring>

#include "mixer_test_host.h"
#include "sim/firmware_check.h"
#include "sim/flash_memory.h"
#include "vorflux/wire_protocol.h"

namespace {

using mixertest::flashPayload;
using mixertest::MixerFixture;
using Events = std::vector<std::string>;

constexpr sim::FirmwareVersion kNewVersion{2, 22, 300};
constexpr size_t kFactoryTableBytes = 96;  // section 1 of the factory payload starts here

// The factory payload with another version, a changed byte further into section 1 and one at the
// end of its last section, sealed.
std::vector<uint8_t> newFirmware() {
  auto payload = sim::factoryFirmwarePayload();
  sim::writeFirmwareIdentity(&payload[kFactoryTableBytes], kNewVersion);
  payload[kFactoryTableBytes + 1000] ^= 0x5A;
  payload.back() ^= 0x5A;
  sim::sealSectionChecksums(payload);
  return payload;
}

class BootLoader : public MixerFixture {
 public:
  // Writes each section of a payload in 32-byte blocks through command 20, table first, as an
  // update does; stops after `blocks` writes.
  void writeThroughPipe(const std::vector<uint8_t> &payload, size_t blocks = SIZE_MAX) {
    const uint32_t tableBytes = readLe32(&payload[4]);
    size_t offset = 0;
    for (uint32_t e = 0; e < tableBytes / sim::kSectionEntryBytes; ++e) {
      const uint8_t *entry = &payload[e * sim::kSectionEntryBytes];
      const uint32_t address = readLe32(entry), length = readLe32(entry + 4);
      if (address == 0) break;
      for (uint32_t b = 0; b < length; b += kFlashWriteBytes, offset += kFlashWriteBytes) {
        if (blocks-- == 0) return;
        std::vector<uint8_t> data(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                                  payload.begin() + static_cast<std::ptrdiff_t>(offset + kFlashWriteBytes));
        ASSERT_EQ(send(kCmdFlashWrite, flashPayload(address + b, data)), usbsim::PacketResult::ok);
      }
    }
    drain();
  }

 protected:
  void SetUp() override {
    MixerFixture::SetUp();
    mixer.setRestartTimings({2, 50});
  }

  uint16_t presentedDeviceId() const { return readLe16(&mixer.deviceDescriptor()[12]); }

  std::vector<uint8_t> ask(uint8_t code, size_t n) {
    drain();
    send(code);
    auto packets = drain();
    if (packets.size() != 1) return {};
    return mixertest::payloadOf(packets[0], n);
  }

  // Enters the boot loader and waits out its restart.
  void enterBootLoader() {
    send(kCmdEnterBootDevice);
    advanceMs(52);
    ASSERT_TRUE(mixer.onBus());
  }

  // Command 22 and the restart that follows it.
  void finishUpdate() {
    send(kCmdUpdateFinished);
    advanceMs(52);
    ASSERT_TRUE(mixer.onBus());
  }
};

TEST_F(BootLoader, EnterBootDeviceRestartsUnderTheBootIdentityAfterTheSetTimes) {
  EXPECT_EQ(presentedDeviceId(), kUsbDeviceId);
  ASSERT_EQ(send(kCmdEnterBootDevice), usbsim::PacketResult::ok);
  EXPECT_TRUE(drain().empty()) << "command 23 has no reply";
  EXPECT_TRUE(mixer.firmware().bootMode()) << "the boot loader takes over at once";

  advanceMs(1);
  EXPECT_TRUE(host.cableEvents().empty());
  advanceMs(1);
  EXPECT_EQ(host.cableEvents(), Events{"detached"});
  EXPECT_EQ(send(kCmdBootDeviceState), usbsim::PacketResult::deviceNotResponding);
  advanceMs(49);
  EXPECT_FALSE(mixer.onBus());
  advanceMs(1);
  EXPECT_EQ(host.cableEvents(), (Events{"detached", "reattached"}));

  // Same vendor and product (the driver binds it), another release number.
  const auto descriptor = mixer.deviceDescriptor();
  EXPECT_EQ(readLe16(&descriptor[8]), kUsbVendorId);
  EXPECT_EQ(readLe16(&descriptor[10]), kUsbProductId);
  EXPECT_EQ(presentedDeviceId(), sim::kBootLoaderDeviceId);
  EXPECT_EQ(ask(kCmdBootDeviceState, 1), std::vector<uint8_t>{1});
  EXPECT_EQ(ask(kCmdFirmwareVersion, 6), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0})) << "no firmware runs";
  EXPECT_EQ(mixer.firmware().bootLoaderEntries(), 1u);
}

TEST_F(BootLoader, CompleteUpdateRestartsIntoTheNewFirmwareAndReportsItsVersion) {
  enterBootLoader();
  const auto payload = newFirmware();
  writeThroughPipe(payload);
  finishUpdate();
  EXPECT_FALSE(mixer.firmware().bootMode());
  EXPECT_EQ(mixer.firmware().flashProblem(), "");
  EXPECT_EQ(presentedDeviceId(), kUsbDeviceId);
  EXPECT_EQ(ask(kCmdBootDeviceState, 1), std::vector<uint8_t>{0});
  EXPECT_EQ(ask(kCmdFirmwareVersion, 6), (std::vector<uint8_t>{2, 22, 0, 0, 0x01, 0x2C}));
  EXPECT_EQ(mixer.firmware().version(), kNewVersion);
  EXPECT_EQ(mixer.reenumerations(), 2u);
}

// Each way the flash can be left incomplete keeps the boot loader after command 22; writing the
// whole firmware again then brings the mixer back.
TEST_F(BootLoader, IncompleteFlashKeepsTheBootLoaderUntilAWholeUpdate) {
  struct Case {
    const char *name;
    void (*spoil)(sim::FlashMemory &flash, const std::vector<uint8_t> &payload, BootLoader &self);
    const char *problem;
  };
  const Case cases[] = {
      {"cut short in section 1",
       [](sim::FlashMemory &, const std::vector<uint8_t> &p, BootLoader &self) { self.writeThroughPipe(p, 10); },
       "section 1 checksum"},
      {"cut short in the last section",
       [](sim::FlashMemory &, const std::vector<uint8_t> &p, BootLoader &self) {
         self.writeThroughPipe(p, p.size() / kFlashWriteBytes - 3);
       },
       "section 3 checksum"},
      {"table half written",
       [](sim::FlashMemory &, const std::vector<uint8_t> &p, BootLoader &self) {
         auto other = p;
         writeLe32(&other[20], 0x12345678);  // a different table, of which only the first block lands
         self.writeThroughPipe(other, 1);
       },
       "section table checksum"},
      {"table erased",
       [](sim::FlashMemory &flash, const std::vector<uint8_t> &, BootLoader &) {
         const std::vector<uint8_t> erased(kFactoryTableBytes, sim::kErasedFlashByte);
         flash.write(sim::kSectionTableAddress, erased.data(), erased.size());
       },
       "no section table at 0x00004000"},
      {"table without sections",
       [](sim::FlashMemory &flash, const std::vector<uint8_t> &, BootLoader &) {
         std::vector<uint8_t> table(32, 0);
         writeLe32(&table[0], sim::kSectionTableAddress);
         writeLe32(&table[4], 32);
         writeLe32(&table[8], sim::firmwareSectionCrc(&table[12], 20));
         flash.write(sim::kSectionTableAddress, table.data(), table.size());
       },
       "no sections"},
      {"sections intact but no identity record",
       [](sim::FlashMemory &flash, const std::vector<uint8_t> &p, BootLoader &) {
         auto other = p;
         other[kFactoryTableBytes] = 'X';
         sim::sealSectionChecksums(other);
         ASSERT_TRUE(flash.installPayload(other));
       },
       "no identity record in section 1"},
  };
  const auto payload = newFirmware();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mixer.flash().installPayload(sim::factoryFirmwarePayload()));
    enterBootLoader();
    c.spoil(mixer.flash(), payload, *this);
    finishUpdate();
    EXPECT_TRUE(mixer.firmware().bootMode());
    EXPECT_EQ(mixer.firmware().flashProblem(), c.problem);
    EXPECT_EQ(presentedDeviceId(), sim::kBootLoaderDeviceId);
    EXPECT_EQ(ask(kCmdBootDeviceState, 1), std::vector<uint8_t>{1});

    writeThroughPipe(payload);
    finishUpdate();
    EXPECT_FALSE(mixer.firmware().bootMode());
    EXPECT_EQ(mixer.firmware().version(), kNewVersion);
  }
}

TEST_F(BootLoader, UnplugAndReplugInTheBootLoaderKeepItAndItsFlash) {
  enterBootLoader();
  const auto payload = newFirmware();
  writeThroughPipe(payload, 40);
  mixer.unplug();
  mixer.replug();
  EXPECT_TRUE(mixer.firmware().bootMode());
  EXPECT_EQ(presentedDeviceId(), sim::kBootLoaderDeviceId);
  writeThroughPipe(payload);
  finishUpdate();
  EXPECT_EQ(mixer.firmware().version(), kNewVersion);
}

TEST(BootLoaderPowerUp, StartsTheFactoryFirmwareOrStaysWhenTheFlashIsIncomplete) {
  sim::ControlSurface surface;
  sim::FlashMemory flash;
  EXPECT_EQ(sim::checkFlashFirmware(flash).version, sim::kFactoryFirmwareVersion);
  {
    sim::Firmware firmware(flash, surface);
    EXPECT_FALSE(firmware.bootMode());
    EXPECT_EQ(firmware.version(), sim::kFactoryFirmwareVersion);
  }
  const uint8_t spoiled = static_cast<uint8_t>(~flash.bytes(0x20000, 1)[0]);
  flash.write(0x20000, &spoiled, 1);
  sim::Firmware firmware(flash, surface);
  EXPECT_TRUE(firmware.bootMode());
  EXPECT_EQ(firmware.flashProblem(), "section 3 checksum");
}

TEST_F(MixerFixture, RestartTimingsAreBoundedAndTheReenumerationDelaySetsTheTimeAway) {
  mixer.setRestartTimings({70000, 90000});
  EXPECT_EQ(mixer.restartTimings(), (sim::RestartTimings{sim::Mixer::kMaxRestartMs, sim::Mixer::kMaxRestartMs}));
  mixer.setRestartTimings({3, 10});
  mixer.setReenumerationDelayMs(20);
  EXPECT_EQ(mixer.restartTimings(), (sim::RestartTimings{3, 20}));
}

}  // namespace
