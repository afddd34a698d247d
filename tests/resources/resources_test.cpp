// Resources compiled into modules: found by their module's HMODULE, type and name, with the bytes
// of the file they were made from.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

extern "C" int zvResourceModuleMarker();

namespace {

std::string fileBytes(const std::string &name) {
  std::ifstream in(std::string(ZV_RESOURCE_DATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HMODULE linkedModule() {
  EXPECT_EQ(zvResourceModuleMarker(), 42);
  return GetModuleHandleA("ZvResourceModule.dll");
}

std::string resourceBytes(HMODULE module, LPCSTR name, LPCSTR type) {
  HRSRC info = FindResourceA(module, name, type);
  if (info == nullptr) return "<missing>";
  HGLOBAL loaded = LoadResource(module, info);
  const DWORD size = SizeofResource(module, info);
  const auto *bytes = static_cast<const char *>(LockResource(loaded));
  return bytes == nullptr ? "<unlocked>" : std::string(bytes, size);
}

TEST(ModuleResources, AResourceHoldsTheBytesOfItsFile) {
  HMODULE module = linkedModule();
  ASSERT_NE(module, nullptr);
  const std::string expected = fileBytes("payload.bin");
  ASSERT_EQ(expected.size(), 772u);
  EXPECT_EQ(resourceBytes(module, MAKEINTRESOURCEA(200), "PNG"), expected);
  const auto *data = LockResource(LoadResource(module, FindResourceA(module, MAKEINTRESOURCEA(200), "PNG")));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u) << "data is aligned for any record it holds";
}

TEST(ModuleResources, NamesAndTypesAreFoundAsWindowsFindsThem) {
  HMODULE module = linkedModule();
  const std::string payload = fileBytes("payload.bin"), other = fileBytes("other_payload.bin");
  struct Case {
    LPCSTR name;
    LPCSTR type;
    const std::string &expected;
  } cases[] = {
      {"#200", "PNG", payload},                     // "#id" is the integer name
      {MAKEINTRESOURCEA(200), "png", payload},      // type names ignore case
      {"settings", RT_RCDATA, other},               // a named resource of a predefined type
      {"SETTINGS", "#10", other},                   // ... and the type as "#id"
  };
  for (const Case &c : cases) EXPECT_EQ(resourceBytes(module, c.name, c.type), c.expected);
}

TEST(ModuleResources, MissingResourcesSayWhatIsMissing) {
  HMODULE module = linkedModule();
  struct Case {
    HMODULE module;
    LPCSTR name;
    LPCSTR type;
    DWORD error;
  } cases[] = {
      {module, MAKEINTRESOURCEA(201), "PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
      {module, "#2000", "PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
      {module, MAKEINTRESOURCEA(200), "JPG", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {module, MAKEINTRESOURCEA(200), RT_BITMAP, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {nullptr, MAKEINTRESOURCEA(200), "PNG", ERROR_RESOURCE_DATA_NOT_FOUND},  // the program carries none
      {reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1000)), MAKEINTRESOURCEA(200), "PNG", ERROR_MOD_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindResourceA(c.module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(ModuleResources, AnHrsrcOfOneModuleIsNoResourceOfAnother) {
  HMODULE module = linkedModule();
  HMODULE other = LoadLibraryA(ZV_OTHER_RESOURCE_MODULE);
  ASSERT_NE(other, nullptr);
  HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(200), "PNG");
  ASSERT_NE(info, nullptr);
  SetLastError(0);
  EXPECT_EQ(LoadResource(other, info), nullptr);
  EXPECT_EQ(SizeofResource(other, info), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(other));
}

TEST(ModuleResources, ALoadedModuleGivesItsOwnResourcesUntilItUnloads) {
  HMODULE other = LoadLibraryA(ZV_OTHER_RESOURCE_MODULE);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, linkedModule());
  EXPECT_EQ(resourceBytes(other, MAKEINTRESOURCEA(200), "PNG"), fileBytes("other_payload.bin"));
  EXPECT_EQ(resourceBytes(linkedModule(), MAKEINTRESOURCEA(200), "PNG"), fileBytes("payload.bin"));
  ASSERT_TRUE(FreeLibrary(other));
  // Unloaded: its address names no module, and nothing of its table is left behind.
  SetLastError(0);
  EXPECT_EQ(FindResourceA(other, MAKEINTRESOURCEA(200), "PNG"), nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
