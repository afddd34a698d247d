// Version information read from a module file: the fixed part, the translation and the strings
// of the resource script's VERSIONINFO statement.
#include <limits.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" int zvResourceModuleMarker();

namespace {

std::string modulePath() {
  EXPECT_EQ(zvResourceModuleMarker(), 42);
  char path[PATH_MAX];
  GetModuleFileNameA(GetModuleHandleA("ZvResourceModule.dll"), path, sizeof path);
  return path;
}

std::vector<unsigned char> versionBlock(const std::string &file) {
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  EXPECT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, block.data()));
  return block;
}

std::string stringValue(const std::vector<unsigned char> &block, const char *path) {
  void *value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), path, &value, &length)) return "<none>";
  EXPECT_EQ(length, std::strlen(static_cast<const char *>(value)) + 1);
  return static_cast<const char *>(value);
}

TEST(VersionInfo, TheFixedPartHoldsTheScriptsVersions) {
  const std::vector<unsigned char> block = versionBlock(modulePath());
  ASSERT_FALSE(block.empty());
  void *value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
  EXPECT_EQ(fixed.dwFileVersionMS, (3u << 16) | 14u);
  EXPECT_EQ(fixed.dwFileVersionLS, (15u << 16) | 926u);
  EXPECT_EQ(fixed.dwProductVersionMS, (2u << 16) | 7u);
  EXPECT_EQ(fixed.dwProductVersionLS, (1u << 16) | 8u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST(VersionInfo, StringsAndTranslationAreFoundByPath) {
  const std::vector<unsigned char> block = versionBlock(modulePath());
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(stringValue(block, "\\StringFileInfo\\040904b0\\FileDescription"), "Resource test module");
  EXPECT_EQ(stringValue(block, "\\StringFileInfo\\040904B0\\productname"), "Zürich \"quoted\" name");
  EXPECT_EQ(stringValue(block, "\\StringFileInfo\\040904b0\\InternalName"), "ZvResourceModule");
  EXPECT_EQ(stringValue(block, "\\StringFileInfo\\040904b0\\CompanyName"), "<none>");
  EXPECT_EQ(stringValue(block, "\\StringFileInfo\\040704b0\\ProductName"), "<none>");
  void *value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  const auto *words = static_cast<const unsigned char *>(value);
  EXPECT_EQ(words[0] | (words[1] << 8), 0x409);
  EXPECT_EQ(words[2] | (words[3] << 8), 1200);
}

TEST(VersionInfo, FilesWithoutAVersionGiveNone) {
  DWORD handle = 0;
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeA("c:\\no\\such\\module.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  char self[PATH_MAX];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeA(self, &handle), 0u) << "the test program has no version resource";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  const std::vector<unsigned char> block = versionBlock(modulePath());
  std::vector<unsigned char> small(block.size() - 1);
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfoA(modulePath().c_str(), 0, static_cast<DWORD>(small.size()), small.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
