// DllRegisterServer / DllUnregisterServer as regsvr32 calls them, in a process of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>

#include "com_support.h"
#include "temp_root.h"

namespace {

const std::string kClassKey = "CLSID\\{405EA249-0D37-41A8-A909-635753BB420E}";
const std::string kDriverKey = "SOFTWARE\\ASIO\\Quil Zerovanta";

// Lower-cases ASCII. Casting to unsigned char keeps tolower defined for bytes above 127.
// Registered module paths are compared in lower case, the form the registration writes.
std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Creates the key if needed and stores text with its terminator counted, as REG_SZ expects. A
// failed assertion returns from this helper only, so the calling test runs on.
void setString(HKEY root, const std::string &path, const char *name, const std::string &text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(root, path.c_str(), &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()), static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class Registration : public ::testing::Test {
 protected:
  // A flat snapshot of the three trees registration may touch, so a test can compare whole before
  // and after maps.
  std::map<std::string, std::string> whole() {
    std::map<std::string, std::string> all;
    comtest::snapshot(HKEY_CLASSES_ROOT, "CLSID", &all);
    comtest::snapshot(HKEY_LOCAL_MACHINE, "SOFTWARE", &all);
    comtest::snapshot(HKEY_CURRENT_USER, "SOFTWARE", &all);
    return all;
  }
  // Copies the built module under the temporary root, overwriting any earlier copy, and returns
  // the host path of the copy.
  std::string copyModule(const std::string &folder, const std::string &name) {
    root.makeDir(folder);
    const std::string target = root.hostPath(folder + "/" + name);
    std::filesystem::copy_file(ZV_ASIO_MODULE, target, std::filesystem::copy_options::overwrite_existing);
    return target;
  }
  zvtest::TempRoot root;
};

TEST_F(Registration, WritesTheStatedKeysAndUnregisteringRemovesExactlyThose) {
  // A foreign driver entry beside this one must survive the round trip, so unregistering has to
  // remove only its own subkey.
  setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Other Driver", "CLSID", "{00000000-0000-0000-0000-000000000001}");
  const auto before = whole();
  ASSERT_EQ(comtest::regsvr32(ZV_ASIO_MODULE), 0);
  EXPECT_EQ(comtest::stringValue(HKEY_CLASSES_ROOT, kClassKey, nullptr), "Quil Zerovanta");
  EXPECT_EQ(comtest::stringValue(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr),
            lower(std::filesystem::canonical(ZV_ASIO_MODULE).string()));
  EXPECT_EQ(comtest::stringValue(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(comtest::stringValue(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), "{405EA249-0D37-41A8-A909-635753BB420E}");
  EXPECT_EQ(comtest::stringValue(HKEY_LOCAL_MACHINE, kDriverKey, "Description"), "Quil Zerovanta");
  // The three keys are the class, its InprocServer32 and the driver entry. The five values are the
  // class name, the module path, ThreadingModel, CLSID and Description.
  EXPECT_EQ(whole().size(), before.size() + 8) << "3 keys and 5 values";

  ASSERT_EQ(comtest::regsvr32(ZV_ASIO_MODULE, true), 0);
  EXPECT_EQ(whole(), before);
  EXPECT_EQ(comtest::regsvr32(ZV_ASIO_MODULE, true), 0) << "nothing to remove is no failure";
}

TEST_F(Registration, TwiceFromOnePathKeepsTheClassAndRenewsTheDriverEntry) {
  ASSERT_EQ(comtest::regsvr32(ZV_ASIO_MODULE), 0);
  // A value added under the class key must survive re-registration. A subkey under the driver
  // entry must vanish, which shows the driver entry is deleted and written again.
  setString(HKEY_CLASSES_ROOT, kClassKey, "Marker", "kept");
  setString(HKEY_LOCAL_MACHINE, kDriverKey + "\\Extra", "Marker", "dropped");
  ASSERT_EQ(comtest::regsvr32(ZV_ASIO_MODULE), 0);
  EXPECT_EQ(comtest::stringValue(HKEY_CLASSES_ROOT, kClassKey, "Marker"), "kept");
  EXPECT_EQ(comtest::stringValue(HKEY_LOCAL_MACHINE, kDriverKey + "\\Extra", "Marker"), "<missing>");
  EXPECT_EQ(comtest::stringValue(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), "{405EA249-0D37-41A8-A909-635753BB420E}");
}

TEST_F(Registration, FromAnotherPathReplacesTheClassKeys) {
  ASSERT_EQ(comtest::regsvr32(ZV_ASIO_MODULE), 0);
  // A subkey under the old InprocServer32 must disappear once another path registers, showing the
  // class keys are replaced rather than overwritten.
  setString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32\\Deep", "Marker", "dropped");
  const std::string moved = copyModule("c/Program Files/Quil", "QuilAsioZerovanta.dll");
  ASSERT_EQ(comtest::regsvr32(moved), 0);
  EXPECT_EQ(comtest::stringValue(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr), lower(moved));
  EXPECT_EQ(comtest::stringValue(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32\\Deep", "Marker"), "<missing>");
}

TEST_F(Registration, AModuleLoadedUnderAnotherNameWritesNothing) {
  // The copy has the module's content but a different file name. The module refuses to register
  // under that name, with code -101, and leaves the registry untouched.
  const std::string renamed = copyModule("elsewhere", "renamed.so");
  const auto before = whole();
  EXPECT_EQ(comtest::regsvr32(renamed), 5) << "the export failed";
  EXPECT_EQ(whole(), before);
  EXPECT_NE(root.readFile("messagebox.log").find("Quil Zerovanta ASIO Driver: Register Server failed! (-101)"),
            std::string::npos)
      << root.readFile("messagebox.log");
}

TEST_F(Registration, APathLongerThanItsBufferIsRefusedNotCut) {
  std::string folder = "deep";
  while (root.hostPath(folder).size() < 380) folder += "/" + std::string(60, 'd');
  std::filesystem::create_directories(root.hostPath(folder));
  const std::string deep = copyModule(folder, "libQuilAsioZerovanta.so");
  const auto before = whole();
  EXPECT_EQ(comtest::regsvr32(deep), 5);
  EXPECT_EQ(whole(), before) << "a cut path names no module";
  EXPECT_NE(root.readFile("messagebox.log").find("Register Server failed! (-102)"), std::string::npos);
}

TEST_F(Registration, Regsvr32ExitStatusSaysWhatFailed) {
  // Status 3 means the module could not be loaded and 4 means the export is absent. Status 1
  // covers both a missing module argument and an unknown switch.
  EXPECT_EQ(comtest::regsvr32(root.hostPath("missing.so")), 3);
  EXPECT_EQ(comtest::regsvr32(ZV_WIN32_MODULE), 4) << "no DllRegisterServer";
  zvtest::ChildProcess noModule(zvtest::siblingProgram("regsvr32"), {"/s"});
  EXPECT_EQ(noModule.wait(), 1);
  zvtest::ChildProcess badSwitch(zvtest::siblingProgram("regsvr32"), {"/x", ZV_ASIO_MODULE});
  EXPECT_EQ(badSwitch.wait(), 1);
}

}  // namespace
