// DllRegisterServer and DllUnregisterServer: the class under HKEY_CLASSES_ROOT\CLSID and the
// driver's entry under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, where ASIO hosts look for drivers.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "asio/com_server.h"
#include "asio/dll_exports.h"
#include "asio/registry_tree.h"
#include "diagnostics/debug_log.h"

namespace {

constexpr const char *kModuleName = "QuilAsioZerovanta.dll";
constexpr const char *kDriverName = "Quil Zerovanta";
constexpr const char *kDescription = "Quil Zerovanta";
constexpr const char *kThreadingModel = "Apartment";
constexpr const char *kAsioKey = "SOFTWARE\\ASIO";
constexpr const char *kMessageCaption = "Quil Zerovanta ASIO Driver";
constexpr DWORD kModulePathBytes = 360;
constexpr int kClassIdBytes = 100;

constexpr int kErrorModuleNotLoaded = -101;
constexpr int kErrorNoModulePath = -102;
constexpr int kErrorClassIdText = -103;
constexpr int kErrorClassIdAnsi = -104;

struct ServerIdentity {
  char modulePath[kModulePathBytes];  // lower case
  char classId[kClassIdBytes];        // "{…}"
};

// The steps both exports start with; 0 or a negative error code.
int identifyServer(ServerIdentity *identity) {
  HMODULE module = GetModuleHandleA(kModuleName);
  if (module == nullptr) return kErrorModuleNotLoaded;
  // A path cut to the buffer would register a module that does not exist: refused like an empty one.
  DWORD length = GetModuleFileNameA(module, identity->modulePath, kModulePathBytes);
  if (length == 0 || length >= kModulePathBytes || identity->modulePath[0] == '\0') return kErrorNoModulePath;
  CharLowerA(identity->modulePath);
  LPOLESTR text = nullptr;
  if (FAILED(StringFromCLSID(kQuilAsioDriverClassId, &text)) || text == nullptr) return kErrorClassIdText;
  int converted = WideCharToMultiByte(CP_ACP, 0, text, -1, identity->classId, kClassIdBytes, nullptr, nullptr);
  CoTaskMemFree(text);
  return converted == 0 ? kErrorClassIdAnsi : 0;
}

std::string classKeyPath(const ServerIdentity &identity) { return std::string("CLSID\\") + identity.classId; }
std::string driverKeyPath() { return std::string(kAsioKey) + "\\" + kDriverName; }

// REG_SZ without the terminating zero in its length, as every value of the registration is.
void setString(HKEY key, const char *name, const char *text) {
  if (key == nullptr) return;
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), static_cast<DWORD>(std::strlen(text)));
}

// True when the class is registered for exactly this module path.
bool registeredForThisPath(const ServerIdentity &identity) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, (classKeyPath(identity) + "\\InprocServer32").c_str(), &key) != ERROR_SUCCESS)
    return false;
  char path[kModulePathBytes + 1] = {};
  DWORD size = kModulePathBytes;
  LSTATUS status = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(path), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  CharLowerA(path);
  return std::strcmp(path, identity.modulePath) == 0;
}

int registerServer() {
  ServerIdentity identity{};
  if (int error = identifyServer(&identity)) return error;
  const std::string classKey = classKeyPath(identity);
  bool keepClass = false;
  if (uRegistryKeyExists(HKEY_CLASSES_ROOT, classKey.c_str())) {
    keepClass = registeredForThisPath(identity);
    if (!keepClass) uDeleteRegistryTree(HKEY_CLASSES_ROOT, classKey.c_str());
  }
  if (!keepClass) {
    HKEY classRoot = uCreateRegistryKey(HKEY_CLASSES_ROOT, classKey.c_str());
    setString(classRoot, nullptr, kDescription);
    if (classRoot != nullptr) RegCloseKey(classRoot);
    HKEY server = uCreateRegistryKey(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str());
    setString(server, nullptr, identity.modulePath);
    setString(server, "ThreadingModel", kThreadingModel);
    if (server != nullptr) RegCloseKey(server);
  }
  if (!uRegistryKeyExists(HKEY_LOCAL_MACHINE, kAsioKey)) {
    HKEY asio = uCreateRegistryKey(HKEY_LOCAL_MACHINE, kAsioKey);
    if (asio != nullptr) RegCloseKey(asio);
  } else if (uRegistryKeyExists(HKEY_LOCAL_MACHINE, driverKeyPath().c_str())) {
    uDeleteRegistryTree(HKEY_LOCAL_MACHINE, driverKeyPath().c_str());
  }
  HKEY driver = uCreateRegistryKey(HKEY_LOCAL_MACHINE, driverKeyPath().c_str());
  setString(driver, "CLSID", identity.classId);
  setString(driver, "Description", kDescription);
  if (driver != nullptr) RegCloseKey(driver);
  return 0;
}

int unregisterServer() {
  ServerIdentity identity{};
  if (int error = identifyServer(&identity)) return error;
  const std::string classKey = classKeyPath(identity);
  if (uRegistryKeyExists(HKEY_CLASSES_ROOT, classKey.c_str())) uDeleteRegistryTree(HKEY_CLASSES_ROOT, classKey.c_str());
  if (uRegistryKeyExists(HKEY_LOCAL_MACHINE, kAsioKey) && uRegistryKeyExists(HKEY_LOCAL_MACHINE, driverKeyPath().c_str()))
    uDeleteRegistryTree(HKEY_LOCAL_MACHINE, driverKeyPath().c_str());
  return 0;
}

HRESULT reportResult(int result, const char *format) {
  if (result == 0) return S_OK;
  char text[128];
  std::snprintf(text, sizeof text, format, result);
  MessageBoxA(nullptr, text, kMessageCaption, MB_OK);
  return -1;
}

}  // namespace

STDAPI ZV_DLL_EXPORT DllRegisterServer(void) {
  uDebugLogLine(1, "DllRegisterServer");
  return reportResult(registerServer(), "Register Server failed! (%d)");
}

STDAPI ZV_DLL_EXPORT DllUnregisterServer(void) {
  uDebugLogLine(1, "DllUnregisterServer");
  return reportResult(unregisterServer(), "Unregister Server failed! (%d)");
}
