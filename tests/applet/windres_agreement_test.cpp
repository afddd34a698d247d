// The applet's resources as the build compiled them, byte for byte against what the Windows
// resource compiler (mingw's windres) makes of the same icon file and resource script: the icon
// images, the group directory naming them, the version resource.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "temp_root.h"

namespace {

using Key = std::pair<int, int>;  // type id, name id

uint32_t word32(const std::string &b, size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8) |
         (static_cast<unsigned char>(b[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}

// The entries of a .res file with numbered type and name: data size, header size, type, name.
std::map<Key, std::string> readRes(const std::string &bytes) {
  std::map<Key, std::string> entries;
  for (size_t at = 0; at + 16 <= bytes.size();) {
    const uint32_t dataSize = word32(bytes, at), headerSize = word32(bytes, at + 4);
    const bool numbered = word32(bytes, at + 8) >> 16 != 0 && (word32(bytes, at + 8) & 0xFFFF) == 0xFFFF &&
                          (word32(bytes, at + 12) & 0xFFFF) == 0xFFFF;
    if (numbered && dataSize > 0)
      entries[{static_cast<int>(word32(bytes, at + 8) >> 16), static_cast<int>(word32(bytes, at + 12) >> 16)}] =
          bytes.substr(at + headerSize, dataSize);
    at = (at + headerSize + dataSize + 3) & ~size_t{3};
  }
  return entries;
}

TEST(WindresAgreement, TheAppletsIconsAndVersionAreWhatTheWindowsResourceCompilerMakes) {
  if (std::system("x86_64-w64-mingw32-windres --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "x86_64-w64-mingw32-windres is not installed (scripts/setup.sh installs it with mingw-w64)";
  zvtest::TempRoot root;
  root.writeFile("applet.rc", std::string("2001 ICON \"") + ZV_APPLET_ICON + "\"\n#include \"" + ZV_APPLET_VERSION_RC + "\"\n");
  const std::string command = "x86_64-w64-mingw32-windres -O res -o '" + root.hostPath("applet.res") + "' '" +
                              root.hostPath("applet.rc") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::map<Key, std::string> windows = readRes(root.readFile("applet.res"));
  ASSERT_EQ(windows.size(), 5u) << "three images, their group, the version";

  HMODULE module = LoadLibraryA(ZV_APPLET_MODULE);
  ASSERT_NE(module, nullptr);
  for (const auto &[key, expected] : windows) {
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(key.second), MAKEINTRESOURCEA(key.first));
    ASSERT_NE(info, nullptr) << "type " << key.first << " id " << key.second;
    const std::string ours(static_cast<const char *>(LockResource(LoadResource(module, info))), SizeofResource(module, info));
    EXPECT_EQ(ours, expected) << "type " << key.first << " id " << key.second;
  }
  FreeLibrary(module);
}

}  // namespace
