// zerovanta's control commands (zerovanta-control), a program that loads the DLL by name and uses
// only its exports, each run in a fresh root with its own simulated mixer.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "child_process.h"
#include "temp_root.h"

namespace {

struct ProgramRun {
  int status;
  std::string output;
};

ProgramRun run(const std::string &arguments) {
  const std::string command = zvtest::siblingProgram("zerovanta-control") + " " + arguments + " 2>&1";
  ProgramRun result{-1, {}};
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(ControlCli, SettingsPersistForTheUserAndReadBack) {
  zvtest::TempRoot root;
  EXPECT_EQ(run("settings set midi-out 9").status, 0);
  const ProgramRun got = run("settings get");
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.output.find("midi-out 9\n"), std::string::npos) << got.output;
  EXPECT_NE(got.output.find("buffer-ms 8\n"), std::string::npos) << got.output;
  EXPECT_EQ(run("settings set tempo 3").status, 2);
}

TEST(ControlCli, ControlsPrintsTheMixersWholeReportDecoded) {
  zvtest::TempRoot root;
  const ProgramRun got = run("controls");
  EXPECT_EQ(got.status, 0) << got.output;
  EXPECT_NE(got.output.find("cc 12 64"), std::string::npos) << got.output;  // the crossfader
  EXPECT_NE(got.output.find("note off 48 0"), std::string::npos) << got.output;
  EXPECT_NE(got.output.find("sysex 17 52 00"), std::string::npos) << got.output;
  EXPECT_EQ(run("midi send sysex").status, 2);
  EXPECT_EQ(run("midi send cc 8 128").status, 2);
}

}  // namespace
