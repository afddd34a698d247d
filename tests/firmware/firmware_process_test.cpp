// Firmware updates started by DJ applications in their own processes, on the driver served from
// this process: of two at once, one runs and the other is refused at once, and no process's status
// monitor reaches the mixer while the update runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "published_mixer.h"

namespace {

bool waitFor(const std::string &path, int timeoutMs = 20000) {
  struct stat st{};
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (::stat(path.c_str(), &st) == 0) return true;
    ::usleep(2000);
  }
  return false;
}

class FirmwareProcesses : public testing::Test, public zvtest::PublishedMixer {
 protected:
  std::unique_ptr<zvtest::ChildProcess> peer(const std::string &name, const std::string &restartWaitMs) {
    return std::make_unique<zvtest::ChildProcess>(
        zvtest::siblingProgram("firmware_peer"),
        std::vector<std::string>{"update", std::string(ZV_FIRMWARE_DIR) + "/zerovanta-2.21.bin", "200", restartWaitMs,
                                 root.hostPath(name + ".ready"), root.hostPath(name + ".go"),
                                 root.hostPath(name + ".started"), root.hostPath(name + ".result")});
  }
  std::pair<int, long> result(const std::string &name) {
    std::ifstream in(root.hostPath(name + ".result"));
    int rc = -1;
    long ms = -1;
    in >> rc >> ms;
    return {rc, ms};
  }
  std::string logOf(pid_t pid) {
    char name[64];
    std::snprintf(name, sizeof name, "c/temp/QuilAsioLog/QuilAsioLogDLL_%06x.log", static_cast<unsigned>(pid));
    return root.readFile(name);
  }
};

TEST_F(FirmwareProcesses, OfTwoUpdatesAtOnceOneRunsAndTheOtherIsRefusedAtOnce) {
  ASSERT_TRUE(started);
  root.makeDir("c/temp/QuilAsioLog");
  root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
  auto mixer = host.mixer(device);
  // The mixer has our older firmware; the update brings the current one.
  {
    std::ifstream in(std::string(ZV_FIRMWARE_DIR) + "/zerovanta-2.20.bin", std::ios::binary);
    const std::vector<uint8_t> older((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(mixer->flash().installPayload(std::vector<uint8_t>(older.begin() + 64, older.end())));
  }
  auto a = peer("a", "1500");
  ASSERT_TRUE(waitFor(root.hostPath("a.ready")));
  mixer->messages().clearReceived();
  root.writeFile("a.go", "");
  ASSERT_TRUE(waitFor(root.hostPath("a.started")));
  // The second application opens the mixer once it is back on the bus with its boot loader.
  auto b = peer("b", "1500");
  ASSERT_TRUE(waitFor(root.hostPath("b.ready")));
  root.writeFile("b.go", "");
  ASSERT_TRUE(waitFor(root.hostPath("b.result")));
  ASSERT_TRUE(waitFor(root.hostPath("a.result"), 60000));
  const auto all = mixer->messages().received();
  ASSERT_EQ(a->wait(), 0);
  ASSERT_EQ(b->wait(), 0);

  EXPECT_EQ(result("a").first, 0);
  EXPECT_EQ(result("b").first, 1);
  EXPECT_LT(result("b").second, 1000) << "refused at once";
  EXPECT_NE(logOf(b->pid()).find("Zerovanta: Firmware update failed, separate update was too recently in progress\r\n"),
            std::string::npos) << logOf(b->pid());
  // The running update's steps, in order.
  const std::string log = logOf(a->pid());
  size_t at = 0;
  for (const char *line : {"Zerovanta: Starting firmware update; time of most recent firmware update = 0\r\n",
                           "Zerovanta: Firmware to be loaded major.minor version: 2.21\r\n",
                           "Zerovanta: Firmware update: successfully switched to boot device\r\n",
                           "Zerovanta: Firmware update: device table length = 96\r\n",
                           "Zerovanta: Firmware update: index 0 needs update because first one or force update all\r\n",
                           "Zerovanta: Firmware update: index 1 needs update == 1 because CRC of ",
                           "Zerovanta: Firmware update: index 2 needs update == 0 because CRC of ",
                           "Zerovanta: Firmware update: evaluating section idx 6\r\n",
                           "Zerovanta: Firmware update: encountered null, so breaking out\r\n",
                           "Zerovanta: Firmware update, successfully marked as finished\r\n"}) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  // One update reached the mixer, and between entering the boot loader and the end of the writes
  // nothing but flash traffic did: neither process's monitor asked the mixer anything.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto &p) { return p.bytes[0] == kCmdEnterBootDevice; }), 1);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto &p) { return p.bytes[0] == kCmdUpdateFinished; }), 1);
  const auto enter = std::find_if(all.begin(), all.end(), [](const auto &p) { return p.bytes[0] == kCmdEnterBootDevice; });
  const auto finish = std::find_if(all.begin(), all.end(), [](const auto &p) { return p.bytes[0] == kCmdUpdateFinished; });
  ASSERT_LT(enter, finish);
  EXPECT_TRUE(std::all_of(enter + 1, finish, [](const auto &p) {
    // The driver announces itself (54) to the mixer that returned with its boot loader.
    return p.bytes[0] == kCmdFlashWrite || p.bytes[0] == kCmdFlashRead || p.bytes[0] == kCmdPowerUp;
  }));
}

}  // namespace
