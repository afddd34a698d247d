// The driver DLL as DJ software reaches it: the module loaded by name (LoadLibraryA) and each
// export looked up by name (GetProcAddress). Nothing of the DLL is linked.
#pragma once

#include <windows.h>

#include <cstdio>

#include "control/control_api.h"

namespace zerovanta {

// Loads "QuilAsioZerovanta.dll"; nullptr, with a message on stderr, when it cannot be loaded.
inline HMODULE loadDriverDll() {
  HMODULE module = LoadLibraryA("QuilAsioZerovanta.dll");
  if (module == nullptr)
    std::fprintf(stderr, "zerovanta: cannot load QuilAsioZerovanta.dll (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
  return module;
}

// Looks up one export of the driver DLL; false, with a message on stderr, when it is missing.
template <typename Function>
bool findDllExport(HMODULE module, const char *name, Function *function) {
  *function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
  if (*function == nullptr) std::fprintf(stderr, "zerovanta: the driver DLL has no %s\n", name);
  return *function != nullptr;
}

// The module and the two exports every client needs; the module is freed with the object.
struct DriverDll {
  DriverDll() = default;
  ~DriverDll() {
    if (module != nullptr) FreeLibrary(module);
  }
  DriverDll(const DriverDll &) = delete;
  DriverDll &operator=(const DriverDll &) = delete;

  // Loads the module and finds QZ17_open and QZ17_close; false (with a message on stderr) when
  // the module or an export is missing.
  bool loadModule() {
    module = loadDriverDll();
    return module != nullptr && findDllExport(module, "QZ17_open", &open) && findDllExport(module, "QZ17_close", &close);
  }

  HMODULE module = nullptr;
  decltype(&QZ17_open) open = nullptr;
  decltype(&QZ17_close) close = nullptr;
};

}  // namespace zerovanta
