// Mixcenter reaches the driver through the registry and COM and asks for its built-in dialog.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "applet_support.h"
#include "child_process.h"
#include "program_run.h"

namespace {

class Mixcenter : public ::testing::Test {
 protected:
  // Every debug log line the DLL wrote in the root's log folder.
  std::string debugLog() {
    std::string all;
    for (const auto &entry : std::filesystem::directory_iterator(root.hostPath("c/temp/QuilAsioLog"))) {
      std::ifstream in(entry.path());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
  zvtest::TempRoot root;
};

TEST_F(Mixcenter, AsksTheRegisteredDriverForItsBuiltInDialog) {
  zvtest::ChildProcess regsvr32(zvtest::siblingProgram("regsvr32"), {"/s", ZV_ASIO_MODULE});
  ASSERT_EQ(regsvr32.wait(), 0);
  root.makeDir("c/temp/QuilAsioLog");
  root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
  // The dialog runs until it is closed: headless, closed by its "user" after a moment.
  setenv("ZEROVANTA_UI_HEADLESS", "1", 1);
  setenv("ZEROVANTA_UI_CLOSE_AFTER_MS", "1500", 1);
  const zvtest::ProgramRun run = zvtest::runProgram(zvtest::siblingProgram("Mixcenter.exe"), {});
  unsetenv("ZEROVANTA_UI_CLOSE_AFTER_MS");
  unsetenv("ZEROVANTA_UI_HEADLESS");
  EXPECT_EQ(run.status, 0) << run.output;
  // future answers ASE_SUCCESS for the driver's own selector; controlPanel always ASE_OK.
  EXPECT_NE(run.output.find("future 1061701536, controlPanel 0"), std::string::npos) << run.output;
  const std::string log = debugLog();
  EXPECT_EQ(log.find("CP launch path"), std::string::npos) << "the driver must not start this program again";
}

TEST_F(Mixcenter, WithoutARegisteredDriverSaysSoAndFails) {
  const zvtest::ProgramRun run = zvtest::runProgram(zvtest::siblingProgram("Mixcenter.exe"), {});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("not registered"), std::string::npos) << run.output;
}

}  // namespace
