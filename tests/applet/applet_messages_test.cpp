// The applet's answers to the control panel's messages, its icon, its version resource and its
// one export.
#include <limits.h>

#include <cstring>
#include <vector>

#include "applet_support.h"
#include "win32sim/module_resources.h"

namespace {

using applettest::AppletTest;

TEST_F(AppletTest, AnswersEachMessageAsTheControlPanelExpects) {
  struct Case {
    UINT message;
    LONG result;
  } cases[] = {{CPL_INIT, 1},   {CPL_GETCOUNT, 1}, {CPL_SELECT, 0},        {CPL_STOP, 0},
               {CPL_EXIT, 0},   {0, 0},            {CPL_STARTWPARMSA, 0}, {CPL_SETUP, 0}};
  for (const Case &c : cases) EXPECT_EQ(applet(nullptr, c.message, 0, 0), c.result) << "message " << c.message;
  // The old inquiry is not answered: its record stays as it was.
  CPLINFO old;
  std::memset(&old, 0x5A, sizeof old);
  EXPECT_EQ(applet(nullptr, CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&old)), 0);
  const std::vector<unsigned char> untouched(sizeof old, 0x5A);
  EXPECT_EQ(std::memcmp(&old, untouched.data(), sizeof old), 0);
}

TEST_F(AppletTest, NewInquiryDescribesTheOneApplet) {
  NEWCPLINFOA info;
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(applet(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(info.dwSize, 252u);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(info.dwHelpContext, 0u);
  const LONG_PTR data = info.lData;  // a copy: the packed field is not aligned for a reference
  EXPECT_EQ(data, 0);
  EXPECT_STREQ(info.szName, "Quil Zerovanta");
  EXPECT_STREQ(info.szInfo, "Quil Zerovanta ASIO Driver Control Panel");
  EXPECT_STREQ(info.szHelpFile, "");
  win32sim::IconImage icon;
  ASSERT_TRUE(win32sim::iconImage(info.hIcon, icon)) << "the icon of group 2001";
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  EXPECT_EQ(applet(nullptr, CPL_NEWINQUIRE, 0, 0), 0) << "no record: nothing written, no crash";
}

TEST_F(AppletTest, IconGroupHoldsThreeImages) {
  HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(2001), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const auto *directory = static_cast<const unsigned char *>(LockResource(LoadResource(module, group)));
  ASSERT_GE(SizeofResource(module, group), 6u);
  EXPECT_EQ(directory[4] | (directory[5] << 8), 3);
  for (int size : {16, 32, 48}) {
    HANDLE icon = LoadImageA(module, MAKEINTRESOURCEA(2001), IMAGE_ICON, size, size, 0);
    win32sim::IconImage image;
    ASSERT_TRUE(win32sim::iconImage(static_cast<HICON>(icon), image));
    EXPECT_EQ(image.width, size);
    DestroyIcon(static_cast<HICON>(icon));
  }
}

TEST_F(AppletTest, VersionResourceNamesTheApplet) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(ZV_APPLET_MODULE, &handle);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(ZV_APPLET_MODULE, 0, size, block.data()));
  void *value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwFileVersionMS, (1u << 16) | 2u);
  EXPECT_EQ(fixed.dwFileVersionLS, (1u << 16) | 302u);
  EXPECT_EQ(fixed.dwProductVersionMS, (1u << 16) | 2u);
  EXPECT_EQ(fixed.dwProductVersionLS, (1u << 16) | 302u);
  struct Case {
    const char *name, *expected;
  } cases[] = {{"ProductName", "Quil ASIO Zerovanta"},
               {"FileDescription", "Quil ASIO Zerovanta"},
               {"InternalName", "QuilZerovanta"},
               {"OriginalFilename", "QuilZerovanta.cpl"}};
  for (const Case &c : cases) {
    const std::string path = std::string("\\StringFileInfo\\040904b0\\") + c.name;
    ASSERT_TRUE(VerQueryValueA(block.data(), path.c_str(), &value, &length)) << c.name;
    EXPECT_STREQ(static_cast<const char *>(value), c.expected);
  }
}

TEST_F(AppletTest, ExportsOnlyCPlApplet) {
  EXPECT_EQ(GetProcAddress(module, "uStartSettingsProgram"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "_Z21uStartSettingsProgramv"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "theApp"), nullptr);
}

}  // namespace
