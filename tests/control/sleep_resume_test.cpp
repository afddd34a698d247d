// The computer sleeps while an ASIO host streams: the kernel host powers the mixer down, the host
// process stands still (as every process does in a system sleep) while the tick count goes on,
// then the mixer powers up and the process runs again. The host's status monitor finds its
// heartbeat stale on its next pass and restarts streaming; the stream goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "published_mixer.h"

namespace {

long long jsonNumber(const std::string &text, const std::string &field) {
  const size_t at = text.find("\"" + field + "\":");
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + field.size() + 3));
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SleepWhileStreaming : public testing::Test, public zvtest::PublishedMixer {};

TEST_F(SleepWhileStreaming, TheMonitorsNextPassAfterResumeRestartsStreamingOnce) {
  ASSERT_TRUE(started);
  root.makeDir("c/temp/QuilAsioLog");
  root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
  zvtest::ChildProcess reg(zvtest::siblingProgram("zerovanta-asio"), {"register"});
  ASSERT_EQ(reg.wait(), 0);

  const std::string summary = root.hostPath("summary.json");
  zvtest::ChildProcess app(zvtest::siblingProgram("zerovanta-asio"),
                           {"stream", "--seconds", "12", "--json", "--summary", summary});
  // At most 2.5 s of streaming before the sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  app.kill(SIGSTOP);
  ASSERT_TRUE(host.sleep());
  std::this_thread::sleep_for(std::chrono::milliseconds(5600));  // longer than the 5 s heartbeat
  ASSERT_TRUE(host.resume());
  app.kill(SIGCONT);
  ASSERT_EQ(app.wait(), 0);

  char name[64];
  std::snprintf(name, sizeof name, "c/temp/QuilAsioLog/QuilAsioLogDLL_%06x.log", static_cast<unsigned>(app.pid()));
  const std::string log = root.readFile(name);
  const std::string restart = "Restarting streaming, because heartbeat not seen for too long (usually restore from sleep).";
  EXPECT_EQ(occurrences(log, restart), 1u) << log;
  // The restart moves the buffer length away and back (8 ms stored: 11, then 8), then counts.
  const size_t away = log.rfind("Setting kernel driver buffer millisecs to 11", log.find(restart));
  ASSERT_NE(away, std::string::npos) << log;
  const size_t back = log.find("Setting kernel driver buffer millisecs to 8", away);
  EXPECT_LT(back, log.find(restart)) << log;

  std::ifstream in(summary);
  std::stringstream text;
  text << in.rdbuf();
  // More blocks than the 2.5 s before the sleep hold, by a second's worth at least: the stream
  // went on after the resume.
  const long long blockFrames = jsonNumber(text.str(), "blockFrames");
  ASSERT_GT(blockFrames, 0) << text.str();
  EXPECT_GT(jsonNumber(text.str(), "blocks"), 3500 * 48 / blockFrames) << text.str();
}

}  // namespace
