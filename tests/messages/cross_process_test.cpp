// Device messages and HIDI packets across processes: clients in other processes reach the driver
// served from this process, each gets its own replies, and one HIDI packet wakes all of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "published_mixer.h"

namespace {

bool exists(const std::string &path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool waitFor(const std::string &path, int timeoutMs = 20000) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (exists(path)) return true;
    ::usleep(5000);
  }
  return false;
}

class CrossProcess : public testing::Test, public zvtest::PublishedMixer {};

TEST_F(CrossProcess, AHidiPacketWakesEveryRegisteredClientInEveryProcess) {
  ASSERT_TRUE(started);
  std::vector<std::unique_ptr<zvtest::ChildProcess>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<zvtest::ChildProcess>(
        zvtest::siblingProgram("message_peer"),
        std::vector<std::string>{"midi", "1", root.hostPath("ready" + std::to_string(i))}));
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(waitFor(root.hostPath("ready" + std::to_string(i))));
  const uint8_t midi[] = {0x90, 0x40, 0x7F};
  ASSERT_TRUE(host.mixer(device)->sendHidi(midi, sizeof midi));
  for (auto &peer : peers) EXPECT_EQ(peer->wait(), 0);
}

TEST_F(CrossProcess, MessagesFromSeveralProcessesAtOnceAllGetTheirOwnReplies) {
  ASSERT_TRUE(started);
  std::vector<std::unique_ptr<zvtest::ChildProcess>> peers;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(std::make_unique<zvtest::ChildProcess>(zvtest::siblingProgram("message_peer"),
                                                           std::vector<std::string>{"query", "25", std::to_string(i + 1)}));
  }
  for (auto &peer : peers) EXPECT_EQ(peer->wait(), 0);
}

}  // namespace
