// The log monitor script started by a DJ application's status monitor when the auto-launch switch
// is on and the debug log is open: the script gets the log's name as its one argument and runs in
// its folder, started without a shell. The root folder, and so the script's path and its working
// folder, holds spaces and shell metacharacters, and the log's name backslashes: a shell in the
// way would split, expand or run them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"
#include "daemon_fixture.h"
#include "published_mixer.h"

namespace {

// Records its arguments one per line and its folder, then renames the record into place.
const char kScript[] =
    "#!/bin/sh\n"
    "{ echo \"count=$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; echo \"cwd=$(pwd)\"; } > record.tmp\n"
    "mv record.tmp record\n";

// A root below a folder whose name a shell would not take literally.
class AwkwardRoot {
 public:
  AwkwardRoot() {
    const char *tmp = std::getenv("TMPDIR");
    if (tmp != nullptr) previous_ = tmp;
    parent_ = (std::filesystem::temp_directory_path() / "zv log 'dir';$(touch pwned)&x").string();
    std::filesystem::create_directories(parent_);
    ::setenv("TMPDIR", parent_.c_str(), 1);
    mixer_ = std::make_unique<zvtest::PublishedMixer>();
    if (tmp != nullptr) ::setenv("TMPDIR", previous_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  ~AwkwardRoot() {
    mixer_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(parent_, ignored);
  }
  zvtest::PublishedMixer &mixer() { return *mixer_; }
  const std::string &parent() const { return parent_; }

 private:
  std::string previous_;
  std::string parent_;
  std::unique_ptr<zvtest::PublishedMixer> mixer_;
};

TEST(LogMonitorLaunch, WithTheLogOnTheScriptGetsTheLogsNameAsItsOneArgumentWithoutAShell) {
  AwkwardRoot awkward;
  ASSERT_TRUE(awkward.mixer().started);
  const zvtest::TempRoot &root = awkward.mixer().root;
  ASSERT_NE(root.path().find(awkward.parent()), std::string::npos);
  root.makeDir("c/temp/QuilAsioLog");
  root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
  root.writeFile("c/temp/QuilAutoLaunchLog.flag", "");
  root.writeFile("c/temp/monitor/monitor.bat", kScript);
  ::chmod(root.hostPath("c/temp/monitor/monitor.bat").c_str(), 0700);

  zvtest::ChildProcess app(zvtest::siblingProgram("control_peer"), {"openclose", root.hostPath("closed")});
  ASSERT_EQ(app.wait(), 0);
  ASSERT_TRUE(zvtest::waitUntil([&] { return zvtest::fileExists(root.hostPath("c/temp/monitor/record")); }));
  char log[64];
  std::snprintf(log, sizeof log, "QuilAsioLogDLL_%06x.log", static_cast<unsigned>(app.pid()));
  EXPECT_EQ(root.readFile("c/temp/monitor/record"),
            "count=1\narg=c:\\temp\\QuilAsioLog\\" + std::string(log) + "\ncwd=" + root.hostPath("c/temp/monitor") + "\n");
  EXPECT_TRUE(zvtest::fileExists(root.hostPath("c/temp/QuilAsioLog/" + std::string(log))));
  EXPECT_FALSE(zvtest::fileExists(root.hostPath("c/temp/monitor/pwned")));
  EXPECT_FALSE(zvtest::fileExists(awkward.parent() + "/pwned"));
}

}  // namespace
