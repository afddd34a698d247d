// The control panel host on the applet: what it lists, and opening the applet.
#include <string>

#include "applet_support.h"
#include "child_process.h"
#include "program_run.h"

namespace {

using applettest::AppletTest;
using zvtest::ProgramRun;

ProgramRun cplhost(const std::vector<std::string> &args) { return zvtest::runProgram(zvtest::siblingProgram("cplhost"), args); }

TEST_F(AppletTest, HostListsTheOneAppletWithItsNameDescriptionAndIcon) {
  const ProgramRun run = cplhost({ZV_APPLET_MODULE});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, std::string(ZV_APPLET_MODULE) +
                            ": 1 applet\n"
                            "  0: Quil Zerovanta\n"
                            "     Quil Zerovanta ASIO Driver Control Panel\n"
                            "     icon 32x32\n");
}

TEST_F(AppletTest, HostOpensTheAppletWhichStartsTheSettingsProgram) {
  const std::string marker = installProbe();
  applettest::setInstallLocation(applettest::kInstallLocation);
  const ProgramRun run = cplhost({"--open", "0", ZV_APPLET_MODULE});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("opened applet 0: CPL_DBLCLK returned 0\n"), std::string::npos) << run.output;
  EXPECT_TRUE(probeRan(marker, 10000));
}

TEST_F(AppletTest, HostReportsFailuresWithItsExitStatus) {
  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{"--open", "0", ZV_APPLET_MODULE}, "CPL_DBLCLK returned 1"},  // no install location here
      {{"--open", "1", ZV_APPLET_MODULE}, "no applet 1"},
      {{"c:\\no\\such.cpl"}, "cannot load"},
      {{ZV_SETTINGS_PROBE}, "cannot load"},  // a program, not a module
  };
  for (const Case &c : cases) {
    const ProgramRun run = cplhost(c.args);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

}  // namespace
