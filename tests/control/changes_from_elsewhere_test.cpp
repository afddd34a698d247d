// A DJ application (control_peer) while other processes change what it depends on: the daemon's
// command line unplugs and replugs the mixer, another program stores a new buffer length. The
// application's status monitor follows: its callbacks, its output queue, the driver's block length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "daemon_fixture.h"

namespace {

class ChangesFromElsewhere : public testing::Test, public zvtest::DaemonFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(running());
    root.makeDir("app");
    root.makeDir("c/temp/QuilAsioLog");
    root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
  }
  std::string dir(const std::string &name) const { return root.hostPath("app/" + name); }
  std::vector<std::string> reports() const { return zvtest::fileLines(dir("report")); }
  bool reported(const std::string &line) const {
    return zvtest::waitUntil([&] {
      const auto all = reports();
      return std::find(all.begin(), all.end(), line) != all.end();
    });
  }
  std::string logOf(const zvtest::ChildProcess &process) const {
    char name[64];
    std::snprintf(name, sizeof name, "c/temp/QuilAsioLog/QuilAsioLogDLL_%06x.log", static_cast<unsigned>(process.pid()));
    return root.readFile(name);
  }
  void finish(zvtest::ChildProcess &app) {
    std::ofstream(dir("done")).put('\n');
    EXPECT_EQ(app.wait(), 0);
  }
};

TEST_F(ChangesFromElsewhere, UnplugAndReplugReachTheApplicationsCallbacksAndItsQueueWorksAgain) {
  zvtest::ChildProcess app(zvtest::siblingProgram("control_peer"), {"follow", root.hostPath("app")});
  ASSERT_TRUE(zvtest::waitUntil([&] { return zvtest::fileExists(dir("ready")); }));
  EXPECT_EQ(vorfluxd({"unplug"}), 0);
  ASSERT_TRUE(reported("port 0 0"));
  EXPECT_EQ(vorfluxd({"replug"}), 0);
  ASSERT_TRUE(reported("port 1 0"));
  EXPECT_EQ(reports(), (std::vector<std::string>{"port 0 0", "port 1 0"}));

  // The application's queue goes out through the handle its monitor opened anew...
  std::ofstream(dir("send")).put('\n');
  ASSERT_TRUE(reported("sent 0"));
  EXPECT_EQ(zvtest::runSiblingProgram("zerovanta-control", "dj sent").output, "note on 60 1\n");
  // ...and the mixer's controls reach its callback again.
  root.writeFile("move.dj", "0 move 12 5\n");
  EXPECT_EQ(zvtest::runSiblingProgram("zerovanta-control", "dj play " + root.hostPath("move.dj")).status, 0);
  EXPECT_TRUE(reported("hidi b0 0c 05"));
  finish(app);
}

TEST_F(ChangesFromElsewhere, ABufferLengthStoredByAnotherProgramIsFollowedByTheApplicationsMonitor) {
  zvtest::ChildProcess app(zvtest::siblingProgram("control_peer"), {"follow", root.hostPath("app")});
  ASSERT_TRUE(zvtest::waitUntil([&] { return zvtest::fileExists(dir("ready")); }));
  ASSERT_TRUE(zvtest::waitUntil([&] { return logOf(app).find("Initializing settings to buf msecs 8,") != std::string::npos; }));
  const zvtest::ProgramRun set = zvtest::runSiblingProgram("zerovanta-control", "settings set buffer-ms 20");
  ASSERT_EQ(set.status, 0) << set.output;
  // 20 ms: 16 x 3 x floor(20 / 3) = 288 frames. The application's own monitor notices the stored
  // value (its block length is now another: "Settings changed") and sends the new length to the
  // driver ("Initializing settings"), whichever process's monitor cleared the record's
  // settings-initialised flag first.
  const std::string initialized = "Initializing settings to buf msecs 20, sample rate 48000, block samples 288";
  auto followed = [&] {
    const std::string log = logOf(app);
    const size_t start = log.find("Initializing settings to buf msecs 8,");
    return start != std::string::npos && log.find("Settings changed, re-looping", start) != std::string::npos &&
           log.find(initialized, start) != std::string::npos;
  };
  EXPECT_TRUE(zvtest::waitUntil(followed)) << logOf(app);
  finish(app);
}

}  // namespace
