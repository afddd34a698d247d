// The applet module loaded as the control panel loads it, an install location in the test's own
// registry, and the probe standing in for the settings program there.
#pragma once

#include <windows.h>
#include <cpl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_root.h"

namespace applettest {

constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilAsioZerovanta_is1";
// The install folder below the root, and as the installer writes it.
constexpr char kInstallFolder[] = "c/Program Files/Quil";
constexpr char kInstallLocation[] = "c:\\Program Files\\Quil\\";

inline void setInstallValue(DWORD type, const void *data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kUninstallKey, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "InstallLocation", 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void setInstallLocation(const std::string &location) {
  setInstallValue(REG_SZ, location.c_str(), static_cast<DWORD>(location.size() + 1));
}

class AppletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryA(ZV_APPLET_MODULE);
    ASSERT_NE(module, nullptr);
    applet = reinterpret_cast<APPLET_PROC>(reinterpret_cast<void *>(GetProcAddress(module, "CPlApplet")));
    ASSERT_NE(applet, nullptr);
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }

  // Puts the probe at the install folder as Mixcenter.exe; returns where its marker appears.
  std::string installProbe() {
    root.makeDir(kInstallFolder);
    std::filesystem::copy_file(ZV_SETTINGS_PROBE, root.hostPath(std::string(kInstallFolder) + "/Mixcenter.exe"));
    return root.hostPath(std::string(kInstallFolder) + "/probe_ran.txt");
  }

  // Waits up to timeoutMs for the probe's marker.
  static bool probeRan(const std::string &marker, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
      if (std::filesystem::exists(marker)) return true;
      Sleep(20);
    }
    return false;
  }

  zvtest::TempRoot root;
  HMODULE module = nullptr;
  APPLET_PROC applet = nullptr;
};

}  // namespace applettest
