// zerovanta firmware (the program zerovanta-firmware) as a user runs it: against the mixer that
// this process serves in a fresh root, its output and exit status read back. The update runs with
// the DLL's full waits (the program reaches the DLL through its exports only), so only two updates
// run here; the rest of the update is the firmware tests' business.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_run.h"
#include "published_mixer.h"
#include "sim/firmware_check.h"

namespace {

using zvtest::ProgramRun;

ProgramRun run(const std::string &arguments) {
  return zvtest::runSiblingProgram("zerovanta-firmware", "firmware " + arguments);
}

std::string image(const std::string &name) { return std::string(ZV_FIRMWARE_DIR) + "/" + name; }

std::vector<uint8_t> readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool has(const ProgramRun &r, const std::string &text) { return r.output.find(text) != std::string::npos; }

TEST(FirmwareCli, InfoShowsAValidImageAndRefusesOthersWithTheReason) {
  zvtest::TempRoot root;
  const ProgramRun valid = run("info " + image("zerovanta-2.21.bin"));
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_TRUE(has(valid, "version 2.21 build 258")) << valid.output;
  EXPECT_TRUE(has(valid, "      0  0x00004000")) << valid.output;

  auto bytes = readBytes(image("zerovanta-2.21.bin"));
  bytes[1000] ^= 1;
  root.writeFile("spoiled.bin", std::string(bytes.begin(), bytes.end()));
  const ProgramRun spoiled = run("info " + root.hostPath("spoiled.bin"));
  EXPECT_EQ(spoiled.status, 3);
  EXPECT_TRUE(has(spoiled, "is not a valid firmware image: Firmware load failed -- mismatch on checksum")) << spoiled.output;
  const ProgramRun missing = run("info " + root.hostPath("none.bin"));
  EXPECT_EQ(missing.status, 3);
  EXPECT_TRUE(has(missing, "cannot read")) << missing.output;

  for (const char *usage : {"", "info", "info a b", "status now", "update a b", "update --fast", "erase"}) {
    SCOPED_TRACE(usage);
    EXPECT_EQ(run(usage).status, 2);
  }
}

class FirmwareCliOnMixer : public testing::Test, public zvtest::PublishedMixer {
 protected:
  void SetUp() override {
    ASSERT_TRUE(started);
    mixer = host.mixer(device);
    ASSERT_NE(mixer, nullptr);
  }
  void install(const std::string &name) {
    const auto bytes = readBytes(image(name));
    ASSERT_TRUE(mixer->flash().installPayload(std::vector<uint8_t>(bytes.begin() + 64, bytes.end())));
    ASSERT_TRUE(mixer->firmware().restartFromFlash());
  }
  std::shared_ptr<sim::Mixer> mixer;
};

TEST_F(FirmwareCliOnMixer, StatusShowsTheRunningFirmwareAndTheSectionTable) {
  const ProgramRun status = run("status");
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_TRUE(has(status, "mixer runs firmware 2.21 build 258\nboot mode: no\n")) << status.output;
  EXPECT_TRUE(has(status, "section table at 0x00004000, 4 sections:")) << status.output;
  char entry[64];
  const auto table = mixer->flash().sectionTable();
  std::snprintf(entry, sizeof entry, "      2  0x%08X  %6u  0x%08X", table[2].address, table[2].length, table[2].checksum);
  EXPECT_TRUE(has(status, entry)) << status.output;
}

TEST_F(FirmwareCliOnMixer, AnOlderImageIsRefusedAndOneTheMixerHasNeedsNothing) {
  install("zerovanta-2.21.bin");
  const ProgramRun older = run("update " + image("zerovanta-2.20.bin"));
  EXPECT_EQ(older.status, 5);
  EXPECT_TRUE(has(older, "is older than the mixer's firmware 2.21 build 258; --force installs it anyway")) << older.output;
  const ProgramRun same = run("update " + image("zerovanta-2.21.bin"));
  EXPECT_EQ(same.status, 0);
  EXPECT_TRUE(has(same, "nothing to do")) << same.output;
  EXPECT_EQ(mixer->messages().receivedCount(kCmdEnterBootDevice), 0u);
}

TEST_F(FirmwareCliOnMixer, AFailedUpdateSaysSoAndTheNextOneBringsTheMixerBack) {
  install("zerovanta-2.21.bin");
  mixer->firmware().failFlashWrite(500);
  const ProgramRun failed = run("update --force " + image("zerovanta-2.20.bin"));
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_TRUE(has(failed, "the mixer waits in its boot loader: run the update again")) << failed.output;
  EXPECT_TRUE(mixer->firmware().bootMode());

  const ProgramRun update = run("update " + image("zerovanta-2.20.bin"));
  EXPECT_EQ(update.status, 0) << update.output;
  EXPECT_TRUE(has(update, "updating the mixer from its boot loader (no firmware runs) to 2.20 build 250")) << update.output;
  EXPECT_TRUE(has(update, "6 of 6 sections to write (the mixer is in its boot loader: all of them)")) << update.output;
  EXPECT_TRUE(has(update, " 50%  writing section 3 (0-5)")) << "plain lines when not on a terminal\n" << update.output;
  EXPECT_TRUE(has(update, "100%  6 written, 0 skipped")) << update.output;
  EXPECT_TRUE(has(update, "the mixer runs firmware 2.20 build 250\nsections written: 0, 1, 2, 3, 4, 5; skipped: none"))
      << update.output;
  EXPECT_FALSE(mixer->firmware().bootMode());
  EXPECT_EQ(sim::checkFlashFirmware(mixer->flash()).version, (sim::FirmwareVersion{2, 20, 250}));
}

}  // namespace
