// The firmware update interrupted at random points, again and again: the process that runs it
// killed, the mixer unplugged, a flash write failing. After each interruption the next update must
// succeed, and the mixer must then run the new firmware with every section in flash as the image
// has it. A program of its own, run by scripts/firmware-interrupt-loop.sh, not by ctest.
//
//   firmware_interrupt_loop [COUNT] [SEED]
//
// The updates run in child processes (the firmware peer of the firmware tests, with the update's
// waits shortened) against a mixer served from this process, so that killing one is a real
// process dying in the middle of its device messages.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "published_mixer.h"
#include "sim/firmware_check.h"
#include "sim/flash_memory.h"
#include "vorflux/wire_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using Image = std::vector<uint8_t>;

constexpr uint32_t kHeaderBytes = 64;
constexpr int kGuardRetryMs = 2000;    // a killed update leaves its stamp: the DLL refuses for 10 s
constexpr int kMaxAttempts = 10;       // enough to wait out that guard
constexpr const char *kBootWaitMs = "100";
constexpr const char *kRestartWaitMs = "400";

struct Target {
  std::string path;
  Image image;
  sim::FirmwareVersion version;
};

Image readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Loop : public zvtest::PublishedMixer {
 public:
  explicit Loop(uint32_t seed) : random_(seed) {
    root.makeDir("c/temp/QuilAsioLog");
    root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
    mixer_ = host.mixer(device);
    mixer_->setRestartTimings({1, 50});
    const std::string dir = ZV_FIRMWARE_DIR;
    targets_[0] = {dir + "/zerovanta-2.21.bin", readFile(dir + "/zerovanta-2.21.bin"), {2, 21, 258}};
    targets_[1] = {dir + "/zerovanta-2.20.bin", readFile(dir + "/zerovanta-2.20.bin"), {2, 20, 250}};
  }

  bool ready() const { return started && mixer_ && !targets_[0].image.empty() && !targets_[1].image.empty(); }

  // One child update of target; returns its result (0 success, 1 failure, -1 no result) after it
  // ended or was ended by `interrupt`, which runs on this thread while the child works.
  template <typename Interrupt>
  int runUpdate(const Target &target, Interrupt interrupt, pid_t *pid = nullptr) {
    const std::string name = "run" + std::to_string(++runs_);
    root.writeFile(name + ".go", "");
    zvtest::ChildProcess child(zvtest::siblingProgram("firmware_peer"),
                               {"update", target.path, kBootWaitMs, kRestartWaitMs, root.hostPath(name + ".ready"),
                                root.hostPath(name + ".go"), root.hostPath(name + ".started"),
                                root.hostPath(name + ".result")});
    if (pid != nullptr) *pid = child.pid();
    interrupt(child);
    child.wait(120000);
    std::ifstream in(root.hostPath(name + ".result"));
    int rc = -1;
    in >> rc;
    return rc;
  }

  std::string logOf(pid_t pid) {
    char name[64];
    std::snprintf(name, sizeof name, "c/temp/QuilAsioLog/QuilAsioLogDLL_%06x.log", static_cast<unsigned>(pid));
    return root.readFile(name);
  }

  // What must hold after a successful update to target. Empty when it holds.
  std::string check(const Target &target) {
    if (mixer_->firmware().bootMode()) return "mixer still in its boot loader: " + mixer_->firmware().flashProblem();
    if (!(mixer_->firmware().version() == target.version)) return "mixer runs another version";
    const sim::FlashCheck flash = sim::checkFlashFirmware(mixer_->flash());
    if (!flash.version || !(*flash.version == target.version)) return "flash check: " + flash.problem;
    // Every section in flash byte for byte as the image has it, and its checksum as the table says.
    const uint8_t *payload = target.image.data() + kHeaderBytes;
    const uint32_t tableBytes = readLe32(payload + 4);
    uint32_t offset = 0;
    for (uint32_t e = 0; e < tableBytes / sim::kSectionEntryBytes; ++e) {
      const uint8_t *entry = payload + e * sim::kSectionEntryBytes;
      const uint32_t address = readLe32(entry), length = readLe32(entry + 4);
      if (address == 0) break;
      const Image inFlash = mixer_->flash().bytes(address, length);
      if (inFlash != Image(payload + offset, payload + offset + length))
        return "section " + std::to_string(e) + " differs from the image";
      const uint32_t crc = sim::firmwareSectionCrc(inFlash.data() + (e == 0 ? sim::kSectionEntryBytes : 0),
                                                   length - (e == 0 ? sim::kSectionEntryBytes : 0));
      if (crc != readLe32(entry + 8)) return "section " + std::to_string(e) + " checksum";
      offset += length;
    }
    return {};
  }

  // The blocks an update to target writes: every section in the boot loader, else the table and the
  // sections whose checksum the mixer's table does not have at the same index.
  uint64_t blocksToWrite(const Target &target) const {
    const std::vector<sim::SectionEntry> mixerTable = mixer_->flash().sectionTable();
    const bool all = mixer_->firmware().bootMode();
    const uint8_t *payload = target.image.data() + kHeaderBytes;
    uint64_t blocks = 0;
    for (uint32_t e = 0; e < readLe32(payload + 4) / sim::kSectionEntryBytes; ++e) {
      const uint8_t *entry = payload + e * sim::kSectionEntryBytes;
      if (readLe32(entry) == 0) break;
      const bool same = e < mixerTable.size() && mixerTable[e].checksum == readLe32(entry + 8);
      if (all || e == 0 || !same) blocks += readLe32(entry + 4) / kFlashWriteBytes;
    }
    return blocks;
  }

  int iterate(int count) {
    // A first, plain update gives the duration that interruption points are drawn from.
    const auto calibrationStart = Clock::now();
    if (runUpdate(targets_[1], [](zvtest::ChildProcess &) {}) != 0 || !check(targets_[1]).empty()) {
      std::printf("the uninterrupted update failed: %s\n", check(targets_[1]).c_str());
      return 1;
    }
    const int updateMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - calibrationStart).count());
    std::printf("one uninterrupted update: %d ms\n", updateMs);
    current_ = 1;

    const char *kinds[] = {"kill", "unplug", "failing write"};
    int recovered = 0, interruptedFailed = 0, leftInBootLoader = 0, guardWaits = 0, falseSuccesses = 0;
    for (int i = 0; i < count; ++i) {
      const int kind = i % 3;
      const Target &target = targets_[current_ ^ 1];
      const int atMs = std::uniform_int_distribution<int>(0, updateMs)(random_);
      std::string point;
      int rc = -1;
      if (kind == 0) {
        point = "killed at " + std::to_string(atMs) + " ms";
        rc = runUpdate(target, [&](zvtest::ChildProcess &child) {
          sleepMs(atMs);
          child.kill(SIGKILL);
        });
      } else if (kind == 1) {
        const int awayMs = std::uniform_int_distribution<int>(0, 300)(random_);
        point = "unplugged at " + std::to_string(atMs) + " ms for " + std::to_string(awayMs) + " ms";
        rc = runUpdate(target, [&](zvtest::ChildProcess &) {
          sleepMs(atMs);
          mixer_->unplug();
          sleepMs(awayMs);
          mixer_->replug();
        });
      } else {
        const uint64_t n = std::uniform_int_distribution<uint64_t>(1, blocksToWrite(target))(random_);
        point = "write " + std::to_string(n) + " failing";
        mixer_->firmware().failFlashWrite(n);
        rc = runUpdate(target, [](zvtest::ChildProcess &) {});
        mixer_->firmware().failFlashWrite(0);
      }
      interruptedFailed += rc != 0 ? 1 : 0;
      const bool inBootLoader = mixer_->firmware().bootMode();
      leftInBootLoader += inBootLoader ? 1 : 0;
      // An interrupted update that reports success must have left the mixer right all the same.
      const std::string falseSuccess = rc == 0 ? check(target) : std::string();
      falseSuccesses += falseSuccess.empty() ? 0 : 1;

      // The next update, waiting out the guard a killed update leaves behind.
      int attempts = 0, result = -1;
      while (attempts < kMaxAttempts) {
        ++attempts;
        pid_t pid = 0;
        result = runUpdate(target, [](zvtest::ChildProcess &) {}, &pid);
        if (result == 0 || logOf(pid).find("separate update was too recently in progress") == std::string::npos) break;
        ++guardWaits;
        sleepMs(kGuardRetryMs);
      }
      const std::string problem = result == 0 ? check(target) : "the next update failed (" + std::to_string(result) + ")";
      std::printf("%3d  %-13s %-36s interrupted update %s, mixer %s; next update %s%s\n", i + 1, kinds[kind],
                  point.c_str(), rc == 0 ? (falseSuccess.empty() ? "succeeded" : "reported success wrongly") : "failed",
                  inBootLoader ? "in boot loader" : "running firmware",
                  problem.empty() ? "succeeded, flash right" : "FAILED: ", problem.c_str());
      std::fflush(stdout);
      if (!problem.empty()) break;
      ++recovered;
      current_ ^= 1;
    }
    std::printf("%d interruptions: %d recovered; %d interrupted updates failed, %d left the mixer in its boot loader, "
                "%d reported success with the mixer not right; %d waits for the guard of a killed update\n",
                count, recovered, interruptedFailed, leftInBootLoader, falseSuccesses, guardWaits);
    return recovered == count ? 0 : 1;
  }

 private:
  std::mt19937 random_;
  std::shared_ptr<sim::Mixer> mixer_;
  Target targets_[2];
  int current_ = 0;
  int runs_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  const uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10))
                                 : static_cast<uint32_t>(std::random_device{}());
  if (count <= 0) {
    std::fprintf(stderr, "usage: firmware_interrupt_loop [COUNT] [SEED]\n");
    return 2;
  }
  std::printf("seed %u\n", seed);
  Loop loop(seed);
  if (!loop.ready()) {
    std::fprintf(stderr, "firmware_interrupt_loop: no mixer or no images (%s)\n", ZV_FIRMWARE_DIR);
    return 1;
  }
  return loop.iterate(count);
}
