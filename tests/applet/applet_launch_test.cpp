// Opening the applet: the settings program starts from the install location, or nothing starts.
#include <string>

#include "applet_support.h"

namespace {

using applettest::AppletTest;

TEST_F(AppletTest, DoubleClickStartsTheSettingsProgramFromTheInstallLocation) {
  const std::string marker = installProbe();
  applettest::setInstallLocation(applettest::kInstallLocation);
  EXPECT_EQ(applet(nullptr, CPL_DBLCLK, 0, 0), 0);
  ASSERT_TRUE(probeRan(marker, 10000));
  // The program got its own path as its command line, unquoted: split at the space by the
  // Windows rules, as Windows would split it.
  EXPECT_EQ(root.readFile(std::string(applettest::kInstallFolder) + "/probe_ran.txt"),
            "c:\\Program\nFiles\\Quil\\Mixcenter.exe\n");
}

TEST_F(AppletTest, AnUnreadableInstallLocationReturnsOneAndStartsNothing) {
  const std::string marker = installProbe();
  const DWORD number = 7;
  const std::string tooLong = std::string(applettest::kInstallLocation) + std::string(260, 'x') + "\\";
  struct Case {
    const char *what;
    DWORD type;  // 0: no uninstall entry at all
    const void *data;
    DWORD size;
  } cases[] = {
      {"no uninstall entry", 0, nullptr, 0},
      {"a number, not a string", REG_DWORD, &number, sizeof number},
      {"longer than the buffer", REG_SZ, tooLong.c_str(), static_cast<DWORD>(tooLong.size() + 1)},
  };
  for (const Case &c : cases) {
    if (c.type != 0) applettest::setInstallValue(c.type, c.data, c.size);
    EXPECT_EQ(applet(nullptr, CPL_DBLCLK, 0, 0), 1) << c.what;
  }
  EXPECT_FALSE(probeRan(marker, 300));
}

TEST_F(AppletTest, ALocationWithoutTrailingSeparatorFailsSilently) {
  const std::string marker = installProbe();
  applettest::setInstallLocation("c:\\Program Files\\Quil");  // names "...\QuilMixcenter.exe"
  EXPECT_EQ(applet(nullptr, CPL_DBLCLK, 0, 0), 0);
  EXPECT_FALSE(probeRan(marker, 300));
}

}  // namespace
