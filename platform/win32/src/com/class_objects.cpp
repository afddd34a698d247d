// Creating objects of in-process servers: the class id leads through the registry to a module,
// the module's DllGetClassObject to a class factory. Loaded server modules stay loaded (one
// LoadLibraryA reference each) until CoFreeUnusedLibraries finds them idle.
#include <objbase.h>
#include <winreg.h>

#include <mutex>
#include <string>
#include <vector>

#include "com/apartment.h"

namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, LPVOID *);
using CanUnloadNowFunction = HRESULT (*)();

struct ServerModule {
  std::string path;
  HMODULE module;
  GetClassObjectFunction getClassObject;
  CanUnloadNowFunction canUnloadNow;  // may be null: such a module stays loaded
};

std::mutex gServersLock;
std::vector<ServerModule> gServers;

bool samePath(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The registered module path of the class, or "" when the class has none.
std::string inprocServerPath(REFCLSID clsid) {
  WCHAR wide[40];
  if (StringFromGUID2(clsid, wide, 40) == 0) return {};
  char braced[40];
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, braced, sizeof braced, nullptr, nullptr) == 0) return {};
  std::string keyPath = std::string("CLSID\\") + braced + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  char path[MAX_PATH + 1] = {};
  DWORD type = 0;
  DWORD size = MAX_PATH;
  LSTATUS status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(path), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  path[size < MAX_PATH ? size : MAX_PATH] = '\0';
  return path;
}

// An export as the function type it has (through void (*)(), which every function type converts to).
template <typename Function>
Function exportOf(HMODULE module, const char *name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The loaded server for path, loading it on first use.
HRESULT serverFor(const std::string &path, GetClassObjectFunction *getClassObject) {
  std::lock_guard<std::mutex> hold(gServersLock);
  for (const ServerModule &server : gServers) {
    if (samePath(server.path, path)) {
      *getClassObject = server.getClassObject;
      return S_OK;
    }
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  auto get = exportOf<GetClassObjectFunction>(module, "DllGetClassObject");
  if (get == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto canUnload = exportOf<CanUnloadNowFunction>(module, "DllCanUnloadNow");
  gServers.push_back({path, module, get, canUnload});
  *getClassObject = get;
  return S_OK;
}

}  // namespace

extern "C" {

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID *ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (pvReserved != nullptr) return E_INVALIDARG;
  if (!win32sim::comInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::string path = inprocServerPath(rclsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  GetClassObjectFunction getClassObject = nullptr;
  HRESULT hr = serverFor(path, &getClassObject);
  if (FAILED(hr)) return hr;
  return getClassObject(rclsid, riid, ppv);
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory *factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<LPVOID *>(&factory));
  if (FAILED(hr)) return hr;
  if (factory == nullptr) return E_NOINTERFACE;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

void WINAPI CoFreeUnusedLibraries(void) {
  std::vector<HMODULE> idle;
  {
    std::lock_guard<std::mutex> hold(gServersLock);
    for (auto it = gServers.begin(); it != gServers.end();) {
      if (it->canUnloadNow != nullptr && it->canUnloadNow() == S_OK) {
        idle.push_back(it->module);
        it = gServers.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Unloaded outside the lock: a module's unload may itself call into COM.
  for (HMODULE module : idle) FreeLibrary(module);
}

}  // extern "C"
