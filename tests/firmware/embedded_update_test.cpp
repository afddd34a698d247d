// The image the DLL carries and the two firmware exports, on handles of the control API (so the
// status monitor thread runs and must stay away from the mixer during the update).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "control/control_api.h"
#include "control/embedded_firmware.h"
#include "control/firmware_scramble.h"
#include "update_fixture.h"

namespace {

using zvtest::Image;

Image storedCopy() { return Image(kEmbeddedFirmwareStored, kEmbeddedFirmwareStored + kEmbeddedFirmwareBytes); }

TEST(EmbeddedFirmware, IsOurCurrentImageStoredScrambled) {
  const Image plain = zvtest::readImage("zerovanta-2.21.bin");
  const auto copy = uCopyEmbeddedFirmware();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), copy.get()));
  Image stored = storedCopy();
  EXPECT_NE(stored, plain);
  uScrambleEmbeddedFirmware(stored.data(), static_cast<uint32_t>(stored.size()));
  EXPECT_EQ(stored, plain);
  VersionRecord v{};
  ASSERT_EQ(QZ17_get_firmware_embedded_version(nullptr, &v), kQzOk);
  EXPECT_EQ(v.major, plain[39]);
  EXPECT_EQ(v.minor, plain[40]);
}

class FirmwareExports : public testing::Test, public zvtest::UpdateFixture {
 protected:
  FirmwareExports() { handle = QZ17_open(); }
  ~FirmwareExports() override { QZ17_close(handle); }
  void *handle = nullptr;
};

TEST_F(FirmwareExports, TheEmbeddedUpdateBringsTheMixerToItsImageWhileTheMonitorWaits) {
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(zvtest::readImage("zerovanta-2.20.bin"))));
  const Image storedBefore = storedCopy();
  mixer().messages().clearReceived();
  ASSERT_EQ(QZ17_set_update_firmware_from_embedded(handle, nullptr), kQzOk);
  const Image current = zvtest::readImage("zerovanta-2.21.bin");
  EXPECT_EQ(writtenBlocks(), zvtest::blocksOfSections(current, {0, 1, 3}));
  EXPECT_EQ(storedCopy(), storedBefore) << "the stored form is never touched";
  // Entering the boot loader makes the driver forget the boot state, so a monitor pass that was
  // not held back would ask the mixer for it (command 19) at once.
  const auto all = mixer().messages().received();
  const auto enter = std::find_if(all.begin(), all.end(), [](const auto &p) { return p.bytes[0] == kCmdEnterBootDevice; });
  const auto finish = std::find_if(all.begin(), all.end(), [](const auto &p) { return p.bytes[0] == kCmdUpdateFinished; });
  ASSERT_NE(enter, all.end());
  ASSERT_NE(finish, all.end());
  EXPECT_TRUE(std::all_of(enter + 1, finish, [](const auto &p) {
    // The driver announces itself (54) to the mixer that returned with its boot loader.
    return p.bytes[0] == kCmdFlashWrite || p.bytes[0] == kCmdFlashRead || p.bytes[0] == kCmdPowerUp;
  }));
}

TEST_F(FirmwareExports, TwoEmbeddedUpdatesAtOnceInOneProcessRunOneAfterTheOtherNever) {
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(mixer().flash().installPayload(zvtest::payloadOf(zvtest::readImage("zerovanta-2.20.bin"))));
  const Image storedBefore = storedCopy();
  int32_t results[2] = {-1, -1};
  std::thread a([&] { results[0] = QZ17_set_update_firmware_from_embedded(handle, nullptr); });
  std::thread b([&] { results[1] = QZ17_set_update_firmware_from_embedded(handle, nullptr); });
  a.join();
  b.join();
  EXPECT_EQ(std::min(results[0], results[1]), kQzOk);
  EXPECT_EQ(std::max(results[0], results[1]), kQzFailed);
  EXPECT_EQ(received(kCmdEnterBootDevice).size(), 1u);
  EXPECT_EQ(storedCopy(), storedBefore);
}

TEST_F(FirmwareExports, AnImageFromMemoryIsTakenAsGivenAndABadSizeIsRefused) {
  ASSERT_NE(handle, nullptr);
  const Image current = zvtest::readImage("zerovanta-2.21.bin");
  mixer().messages().clearReceived();
  EXPECT_EQ(QZ17_set_update_firmware(handle, current.data(), -5, nullptr), kQzFailed);
  EXPECT_EQ(QZ17_set_update_firmware(handle, nullptr, 1000, nullptr), kQzFailed);
  EXPECT_EQ(QZ17_set_update_firmware(handle, current.data(), static_cast<int32_t>(current.size()) - 1, nullptr),
            kQzFailed);
  EXPECT_TRUE(writtenBlocks().empty());
  EXPECT_EQ(QZ17_set_update_firmware(handle, current.data(), static_cast<int32_t>(current.size()), nullptr), kQzOk);
  EXPECT_FALSE(writtenBlocks().empty());
}

}  // namespace
