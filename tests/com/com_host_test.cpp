// An ASIO host's way to the driver: the registry, CoCreateInstance, the driver's class id as its
// interface id, against the simulated mixer behind vorfluxd; and what COM answers when that way
// is broken.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <string>

#include "asio/asio_interface.h"
#include "com_support.h"
#include "program_run.h"
#include "temp_root.h"
#include "win32sim/device_rendezvous.h"

namespace {

// {405EA249-0D37-41A8-A909-635753BB420E}, as a host reads it from SOFTWARE\ASIO.
const char kClassIdText[] = "{405EA249-0D37-41A8-A909-635753BB420E}";
// {0F0E0D0C-0B0A-0908-0706-050403020100}
constexpr CLSID kUnregistered = {0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};

// The widening copies each char as it is, so only ASCII text converts. A failed parse is recorded
// as a test failure, and the zeroed id is still returned.
CLSID classIdFrom(const std::string &text) {
  std::wstring wide(text.begin(), text.end());
  CLSID id{};
  EXPECT_EQ(CLSIDFromString(wide.c_str(), &id), S_OK);
  return id;
}

// Writes module as the default value of the class's InprocServer32 key, where in-process
// activation looks for the module. StringFromGUID2 gives the braced 38-character form plus its
// terminator, so 40 characters suffice and the copy leaves the terminator out.
void registerClass(const CLSID &id, const std::string &module) {
  WCHAR wide[40];
  StringFromGUID2(id, wide, 40);
  std::string path = "CLSID\\" + std::string(wide, wide + 38) + "\\InprocServer32";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(module.c_str()),
                           static_cast<DWORD>(module.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// What "zerovanta-asio asio info" prints, standard output and error together.
std::string asioInfo() { return zvtest::runProgram(zvtest::siblingProgram("zerovanta-asio"), {"asio", "info"}).output; }

class ComHost : public ::testing::Test {
 protected:
  // Only when a test started the daemon: a second instance given --stop asks it to end, then the
  // daemon process itself is reaped.
  ~ComHost() override {
    if (daemon_) {
      zvtest::ChildProcess stop(zvtest::siblingProgram("vorfluxd"), {"--stop"});
      stop.wait();
      daemon_->wait();
    }
  }
  void startDaemon() {
    daemon_ = std::make_unique<zvtest::ChildProcess>(zvtest::siblingProgram("vorfluxd"), std::vector<std::string>{});
    // Polls up to 500 times at 10 ms, about five seconds, before the assertion fails.
    for (int i = 0; i < 500 && !win32sim::daemonRunning(); ++i) Sleep(10);
    ASSERT_TRUE(win32sim::daemonRunning());
  }
  zvtest::TempRoot root;
  std::unique_ptr<zvtest::ChildProcess> daemon_;
};

TEST_F(ComHost, ErrorsAsComReportsThem) {
  // A non-null start value, so the test sees the failing call clear the out pointer.
  void *object = reinterpret_cast<void *>(1);
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  // A registered path to a file that does not exist surfaces as the Win32 module-not-found error
  // wrapped in an HRESULT.
  registerClass(kUnregistered, root.hostPath("gone/missing.dll"));
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)), 0x8007007Eu);
  // Pointing the key at a module that does exist turns the error into CO_E_ERRORINDLL. A
  // local-server request still finds nothing, because only InprocServer32 was written.
  registerClass(kUnregistered, ZV_WIN32_MODULE);
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_ERRORINDLL);
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  CoUninitialize();
}

TEST_F(ComHost, RegisteredInOneProcessCreatedAndInitialisedInAnother) {
  startDaemon();
  ASSERT_EQ(comtest::regsvr32(ZV_ASIO_MODULE), 0);
  ASSERT_EQ(comtest::stringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Quil Zerovanta", "CLSID"), kClassIdText);
  const CLSID id = classIdFrom(comtest::stringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Quil Zerovanta", "CLSID"));

  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  IASIO *driver = nullptr;
  // Any non-null outer pointer serves here: COM refuses aggregation when the requested interface
  // is not IUnknown, before the outer object is touched.
  IUnknown *outer = reinterpret_cast<IUnknown *>(&driver);  // never called: refused first
  void *aggregated = nullptr;
  EXPECT_EQ(CoCreateInstance(id, outer, CLSCTX_INPROC_SERVER, id, &aggregated), E_NOINTERFACE);
  // The class id doubles as the interface id, the way ASIO hosts ask for the driver.
  ASSERT_EQ(CoCreateInstance(id, nullptr, CLSCTX_ALL, id, reinterpret_cast<void **>(&driver)), S_OK);
  EXPECT_NE(GetModuleHandleA("QuilAsioZerovanta.dll"), nullptr);
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  int32_t inputs = 0, outputs = 0;
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 12);
  EXPECT_EQ(outputs, 8);
  ASIOChannelInfo info{};
  // Index 11 is the last of the twelve inputs counted from zero; its name counts from one.
  info.channel = 11;
  info.isInput = ASIOTrue;
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_STREQ(info.name, "Zerovanta Input 12");

  // CoFreeUnusedLibraries unloads a module only when it reports itself idle, so the live driver
  // must keep it loaded.
  CoFreeUnusedLibraries();
  EXPECT_NE(GetModuleHandleA("QuilAsioZerovanta.dll"), nullptr) << "kept while the driver lives";
  // The last reference is dropped here, which is what lets the next CoFreeUnusedLibraries unload
  // the module.
  EXPECT_EQ(driver->Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleA("QuilAsioZerovanta.dll"), nullptr) << "unloaded once idle";
  CoUninitialize();

  // A third process, the tool, does the same as a host would.
  const std::string output = asioInfo();
  EXPECT_NE(output.find("served by vorfluxd"), std::string::npos) << output;
  EXPECT_NE(output.find("Zerovanta Output 8"), std::string::npos) << output;
  EXPECT_NE(output.find("buffer size: min 96, max 96, preferred 96, granularity 1"), std::string::npos) << output;

  // After unregistering, the tool can no longer reach the driver, and its output must carry its
  // "is registered" message instead of the channel list.
  ASSERT_EQ(comtest::regsvr32(ZV_ASIO_MODULE, true), 0);
  const std::string gone = asioInfo();
  EXPECT_NE(gone.find("is registered"), std::string::npos) << gone;
}

}  // namespace
