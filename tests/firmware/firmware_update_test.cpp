// The firmware update against the real driver on a simulated mixer in this process: which blocks
// reach the flash, what the mixer is told, the progress reported, the guard stamp, and the faults
// that must stop it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "control/status_monitor.h"
#include "image_builder.h"
#include "update_fixture.h"
#include "zerovanta_firmware.h"

namespace {

using zvtest::Image;

std::vector<int> gProgress;
void recordProgress(unsigned char *percent) { gProgress.push_back(*percent); }

class FirmwareUpdate : public testing::Test, public zvtest::UpdateFixture {
 protected:
  FirmwareUpdate() { gProgress.clear(); }

  bool update(const Image &image) {
    mixer().messages().clearReceived();
    return uUpdateFirmware(wrapper, image.data(), static_cast<uint32_t>(image.size()), recordProgress);
  }
  // The flash holds the image's sections, table included, where its table puts them.
  bool flashHolds(const Image &image) {
    const uint8_t *table = image.data() + kFirmwareHeaderBytes;
    uint32_t start = 0;
    for (uint32_t i = 0; i < readLe32(table + 4) / 12; ++i) {
      const FirmwareSectionEntry e = uReadFirmwareSectionEntry(table, i);
      if (e.address == 0) break;
      const Image want(table + start, table + start + e.length);
      if (mixer().flash().bytes(e.address, e.length) != want) return false;
      start += e.length;
    }
    return true;
  }

  const Image current = zvtest::readImage("zerovanta-2.21.bin");
  const Image older = zvtest::readImage("zerovanta-2.20.bin");
};

TEST_F(FirmwareUpdate, WritesOnlyTheTableAndTheSectionsThatDiffer) {
  ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(older)));
  ASSERT_TRUE(update(current));
  EXPECT_EQ(writtenBlocks(), zvtest::blocksOfSections(current, {0, 1, 3}));
  EXPECT_TRUE(flashHolds(current));
  EXPECT_EQ(received(kCmdEnterBootDevice).size(), 1u);
  EXPECT_EQ(received(kCmdUpdateFinished).size(), 1u);
  EXPECT_EQ(stamp(), 0u);
  EXPECT_FALSE(uIsFirmwareUpdateInProgress());
}

TEST_F(FirmwareUpdate, AnUpToDateMixerGetsOnlyTheTableAndProgressRisesTo100) {
  ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(current)));
  ASSERT_TRUE(update(current));
  EXPECT_EQ(writtenBlocks(), zvtest::blocksOfSections(current, {0}));
  ASSERT_FALSE(gProgress.empty());
  EXPECT_EQ(gProgress.back(), 100);
  EXPECT_TRUE(std::is_sorted(gProgress.begin(), gProgress.end()));
  EXPECT_TRUE(std::all_of(gProgress.begin(), gProgress.end() - 1, [](int p) { return p < 100; }));
}

TEST_F(FirmwareUpdate, AMixerInItsBootLoaderGetsEverySectionWithoutBeingAsked) {
  ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(current)));
  mixer().firmware().setBootMode(true);
  ASSERT_TRUE(update(current));
  EXPECT_EQ(writtenBlocks(), zvtest::blocksOfSections(current, {0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(received(kCmdEnterBootDevice).empty());
  // No table read before the first write (reads after it only confirm unacknowledged blocks).
  const auto all = mixer().messages().received();
  const auto firstWrite = std::find_if(all.begin(), all.end(), [](const auto &p) { return p.bytes[0] == kCmdFlashWrite; });
  EXPECT_TRUE(std::none_of(all.begin(), firstWrite, [](const auto &p) { return p.bytes[0] == kCmdFlashRead; }));
}

TEST_F(FirmwareUpdate, SectionsBeyondTheMixersShorterTableAreAllWritten) {
  // The mixer's table lists sections 1 and 2 of the current image only.
  FirmwareImagePlan plan = zerovantaFirmwarePlan(kZerovantaFirmwareCurrent);
  plan.sections.resize(2);
  ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(buildFirmwareImage(plan))));
  ASSERT_TRUE(update(current));
  EXPECT_EQ(writtenBlocks(), zvtest::blocksOfSections(current, {0, 3, 4, 5}));
  EXPECT_TRUE(flashHolds(current));
}

TEST_F(FirmwareUpdate, TableEntriesBeyondTheMixersTableLengthCountAsAbsent) {
  // The mixer's table says 24 bytes (entry 0 and section 1) while the flash after it still holds
  // the rest of the image's table: the sections named there are written all the same.
  ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(current)));
  uint8_t length[4];
  writeLe32(length, 24);
  ASSERT_TRUE(mixer().flash().write(kFirmwareTableFlashAddress + 4, length, 4));
  ASSERT_TRUE(update(current));
  EXPECT_EQ(writtenBlocks(), zvtest::blocksOfSections(current, {0, 2, 3, 4, 5}));
}

struct FailingUpdate {
  const char *name;
  std::function<void(sim::Mixer &)> fault;
  bool marksFinished;
};

TEST_F(FirmwareUpdate, AFailureStopsTheWritesButTheUpdateIsStillMarkedFinished) {
  const FailingUpdate cases[] = {
      {"table unreadable", [](sim::Mixer &m) { m.messages().dropReplies(kCmdFlashRead, sim::MessagePipe::kForever); }, true},
      {"write not acknowledged",
       [](sim::Mixer &m) { m.messages().dropReplies(kCmdFlashWrite, sim::MessagePipe::kForever); }, true},
  };
  for (const FailingUpdate &c : cases) {
    ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(older)));
    mixer().firmware().setBootMode(false);
    gProgress.clear();
    c.fault(mixer());
    EXPECT_FALSE(update(current)) << c.name;
    mixer().messages().clearKnobs();
    EXPECT_EQ(received(kCmdUpdateFinished).size(), c.marksFinished ? 1u : 0u) << c.name;
    EXPECT_TRUE(std::none_of(gProgress.begin(), gProgress.end(), [](int p) { return p == 100; })) << c.name;
    EXPECT_EQ(stamp(), 0u) << c.name;
    EXPECT_FALSE(uIsFirmwareUpdateInProgress()) << c.name;
  }
}

TEST_F(FirmwareUpdate, ASectionWhoseEndTheMixerNeverAcknowledgedIsReadBackNotAssumed) {
  // Table and one 64-byte section: no block at an address ending in 0xE0, so no write is ever
  // acknowledged. The mixer drops out of its boot loader during the switch wait and refuses
  // every write silently: the update must not report success.
  FirmwareImagePlan plan;
  plan.major = 2;
  plan.minor = 21;
  plan.sections.push_back({0x8000, Image(64, 0x3C)});
  const Image image = buildFirmwareImage(plan);
  uSetFirmwareUpdateTimings(FirmwareUpdateTimings{300, 50, 10});
  std::atomic<bool> stop{false};
  std::thread saboteur([&] {
    while (!stop.load()) {
      if (!received(kCmdEnterBootDevice).empty()) {
        mixer().firmware().setBootMode(false);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool ok = update(image);
  stop.store(true);
  saboteur.join();
  EXPECT_FALSE(ok);
  EXPECT_GT(mixer().firmware().refusedFlashWrites(), 0u);
  EXPECT_EQ(received(kCmdUpdateFinished).size(), 1u);
}

TEST_F(FirmwareUpdate, ABlockLostWithoutAnAnswerFailsTheUpdateAndTheNextOneWritesEverySection) {
  ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(older)));
  // The 50th write (a block of section 1 at an address the mixer does not acknowledge) never
  // reaches the flash; the mixer's check at its restart finds it and keeps the boot loader.
  mixer().firmware().failFlashWrite(50);
  EXPECT_FALSE(update(current));
  EXPECT_TRUE(std::none_of(gProgress.begin(), gProgress.end(), [](int p) { return p == 100; }));
  EXPECT_TRUE(mixer().firmware().bootMode());
  gProgress.clear();
  ASSERT_TRUE(update(current));
  EXPECT_EQ(writtenBlocks(), zvtest::blocksOfSections(current, {0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(received(kCmdEnterBootDevice).empty());
  EXPECT_FALSE(mixer().firmware().bootMode());
  EXPECT_EQ(mixer().firmware().version(), (sim::FirmwareVersion{2, 21, 258}));
  EXPECT_EQ(gProgress.back(), 100);
}

TEST_F(FirmwareUpdate, BadImagesAreRefusedBeforeAnythingReachesTheMixer) {
  struct Bad {
    const char *name;
    std::function<void(Image &)> spoil;
  };
  const Bad cases[] = {
      {"short", [](Image &i) { i.resize(75); }},
      {"wrong header", [](Image &i) { i[5] = 'x'; }},
      {"wrong identity", [](Image &i) { i[36] ^= 1; }},
      {"size mismatch", [](Image &i) { i.pop_back(); }},
      {"payload checksum", [](Image &i) { i[1000] ^= 1; }},
      {"section checksum", [](Image &i) { i[70000] ^= 1; resealFirmwareImage(i); }},
      {"table past the payload", [](Image &i) { writeLe32(&i[64 + 4], static_cast<uint32_t>(i.size())); resealFirmwareImage(i); }},
      {"length not a multiple of 32",
       [](Image &i) {
         writeLe32(&i[64 + 12 + 4], 4096 - 16);
         writeLe32(&i[64 + 24 + 4], 65536 + 16);
         resealFirmwareSection(i, 1);
         resealFirmwareSection(i, 2);
       }},
      {"zero-length section", [](Image &i) { writeLe32(&i[64 + 60 + 4], 0); resealFirmwareSection(i, 0); }},
  };
  for (const Bad &c : cases) {
    Image image = current;
    c.spoil(image);
    gProgress.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(update(image)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
    EXPECT_TRUE(mixer().messages().received().empty()) << c.name;
    EXPECT_TRUE(gProgress.empty()) << c.name;
    EXPECT_EQ(stamp(), 0u) << c.name;
    EXPECT_FALSE(uIsFirmwareUpdateInProgress()) << c.name;
  }
}

TEST_F(FirmwareUpdate, AnUpdateStampedLessThanTenSecondsAgoRefusesAnotherAndSendsNothing) {
  AsioInfo *info = uGetAsioInfo(wrapper);
  ASSERT_NE(info, nullptr);
  const DWORD recent = GetTickCount() - 9000;
  asioinfo::writeWord(info, offsetof(AsioInfo, lastFirmwareUpdate), recent);
  EXPECT_FALSE(update(current));
  EXPECT_TRUE(mixer().messages().received().empty());
  EXPECT_EQ(stamp(), recent) << "a refused update changes nothing";
  asioinfo::writeWord(info, offsetof(AsioInfo, lastFirmwareUpdate), GetTickCount() - 10001);
  EXPECT_TRUE(update(current));
}

TEST_F(FirmwareUpdate, TheGuardFollowsTheMixerAcrossBothRestartsAndRefusesASecondUpdateMeanwhile) {
  // The mixer leaves the bus and comes back as a new device (200 ms) with a new shared record after
  // the switch to its boot loader and after the update is marked finished; the running update
  // stamps each new record as soon as it appears.
  struct Restart {
    const char *name;
    uint8_t trigger;
    FirmwareUpdateTimings timings;
  };
  const Restart restarts[] = {{"into the boot loader", kCmdEnterBootDevice, {1200, 50, 10}},
                              {"into the new firmware", kCmdUpdateFinished, {20, 1200, 10}}};
  for (const Restart &r : restarts) {
    ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(current)));
    uSetFirmwareUpdateTimings(r.timings);
    std::atomic<bool> done{false};
    std::thread first([&] {
      EXPECT_TRUE(update(current)) << r.name;
      done.store(true);
    });
    while (received(r.trigger).empty() && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(done.load()) << r.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    DeviceInterfaceWrapper *other = uCreateQuilAudioDeviceInterfaceWrapper(false);
    AsioInfo *info = uGetAsioInfo(other);
    EXPECT_NE(info, nullptr) << r.name;
    if (info != nullptr) {
      EXPECT_NE(asioinfo::readWord(info, offsetof(AsioInfo, lastFirmwareUpdate)), 0u) << r.name << ": new record stamped";
    }
    EXPECT_FALSE(uUpdateFirmware(other, current.data(), static_cast<uint32_t>(current.size()), nullptr)) << r.name;
    EXPECT_FALSE(done.load()) << r.name << ": the wait is not over yet";
    first.join();
    EXPECT_EQ(received(kCmdEnterBootDevice).size(), 1u) << r.name;
    EXPECT_EQ(received(kCmdUpdateFinished).size(), 1u) << r.name;
    info = uGetAsioInfo(other);
    EXPECT_NE(info, nullptr) << r.name;
    if (info != nullptr) {
      EXPECT_EQ(asioinfo::readWord(info, offsetof(AsioInfo, lastFirmwareUpdate)), 0u) << r.name;
    }
    uDeleteDeviceInterfaceWrapper(other);
  }
}

TEST(FirmwareProgress, ReportsTruncatedPercentagesOfTheImageSize) {
  gProgress.clear();
  FirmwareProgress progress{308800, 154336, recordProgress};
  uReportFirmwareProgress(progress, 32);  // 154,368 bytes
  uReportFirmwareProgress(progress, 32);  // 154,400 bytes
  EXPECT_EQ(gProgress, (std::vector<int>{49, 50}));
  FirmwareProgress huge{0xFFFFFFF0u, 0xFFFFFF00u, recordProgress};
  uReportFirmwareProgress(huge, 0xE0);
  EXPECT_EQ(gProgress.back(), 99) << "no overflow, and 100 is kept for the end";
}

}  // namespace
