// Icons from a module's icon group: the image of the asked size, shared or the caller's own.
#include <gtest/gtest.h>
#include <windows.h>

#include "win32sim/module_resources.h"

extern "C" int zvResourceModuleMarker();

namespace {

HMODULE module() {
  EXPECT_EQ(zvResourceModuleMarker(), 42);
  return GetModuleHandleA("ZvResourceModule.dll");
}

int widthOf(HANDLE icon) {
  win32sim::IconImage image;
  if (!win32sim::iconImage(static_cast<HICON>(icon), image)) return -1;
  EXPECT_EQ(image.width, image.height);
  EXPECT_GT(image.size, 8u);
  EXPECT_EQ(image.bytes[1], 'P') << "the image is the PNG the icon file held";
  return image.width;
}

TEST(Icons, LoadIconGivesTheSystemSizeOnceForTheProcess) {
  HICON icon = LoadIconA(module(), MAKEINTRESOURCEA(7));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(widthOf(icon), 32);
  EXPECT_EQ(LoadIconA(module(), "#7"), icon);
  EXPECT_TRUE(DestroyIcon(icon));  // shared: left alone
  EXPECT_EQ(widthOf(icon), 32);
}

TEST(Icons, LoadImageChoosesExactThenLargerThenLargest) {
  struct Case {
    int cx;
    UINT flags;
    int width;
  } cases[] = {{16, 0, 16}, {48, 0, 48}, {20, 0, 32}, {64, 0, 48}, {0, 0, 16}, {0, LR_DEFAULTSIZE, 32}};
  for (const Case &c : cases) {
    HANDLE icon = LoadImageA(module(), MAKEINTRESOURCEA(7), IMAGE_ICON, c.cx, c.cx, c.flags);
    ASSERT_NE(icon, nullptr) << c.cx;
    EXPECT_EQ(widthOf(icon), c.width) << "asked for " << c.cx;
    EXPECT_TRUE(DestroyIcon(static_cast<HICON>(icon)));
  }
}

TEST(Icons, AnIconOfTheCallersIsDestroyedOnce) {
  HANDLE icon = LoadImageA(module(), MAKEINTRESOURCEA(7), IMAGE_ICON, 16, 16, 0);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(DestroyIcon(static_cast<HICON>(icon)));
  SetLastError(0);
  EXPECT_FALSE(DestroyIcon(static_cast<HICON>(icon)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
}

TEST(Icons, MissingGroupsAndOtherImageKindsFail) {
  SetLastError(0);
  EXPECT_EQ(LoadIconA(module(), MAKEINTRESOURCEA(8)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadIconA(module(), MAKEINTRESOURCEA(200)), nullptr) << "a PNG resource is no icon group";
  SetLastError(0);
  EXPECT_EQ(LoadImageA(module(), MAKEINTRESOURCEA(7), IMAGE_BITMAP, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
