// regsvr32 [/u] [/s] MODULE
//
// Loads MODULE (a Windows path, mapped into the root folder like every other) and calls its
// DllRegisterServer, or with /u its DllUnregisterServer. Reports the outcome in a message box
// unless /s is given. The exit status is the one the Windows tool uses: 0 success, 1 bad
// arguments, 2 COM could not be initialised, 3 the module did not load, 4 it lacks the export,
// 5 the export returned a failure HRESULT.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum ExitStatus { kOk = 0, kBadArguments = 1, kNoCom = 2, kLoadFailed = 3, kNoExport = 4, kCallFailed = 5 };

bool isSwitch(const char *arg, char letter) {
  return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') && arg[2] == '\0';
}

void report(bool silent, const std::string &text, bool failure) {
  if (silent) return;
  MessageBoxA(nullptr, text.c_str(), "RegSvr32", MB_OK | (failure ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace

int main(int argc, char **argv) {
  bool unregister = false;
  bool silent = false;
  const char *module = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (isSwitch(argv[i], 'u')) {
      unregister = true;
    } else if (isSwitch(argv[i], 's')) {
      silent = true;
    } else if ((argv[i][0] == '/' || argv[i][0] == '-') && argv[i][1] != '\0' && argv[i][2] == '\0') {
      // Only a two-character word is a switch: host paths begin with '/' as well.
      std::fprintf(stderr, "regsvr32: unknown switch %s\n", argv[i]);
      return kBadArguments;
    } else if (module == nullptr) {
      module = argv[i];
    } else {
      std::fprintf(stderr, "regsvr32: more than one module given\n");
      return kBadArguments;
    }
  }
  if (module == nullptr) {
    std::fprintf(stderr, "usage: regsvr32 [/u] [/s] MODULE\n");
    return kBadArguments;
  }
  const char *entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";

  if (FAILED(CoInitialize(nullptr))) {
    report(silent, "COM could not be initialised.", true);
    return kNoCom;
  }
  HMODULE library = LoadLibraryA(module);
  if (library == nullptr) {
    report(silent, std::string("The module \"") + module + "\" failed to load (error " + std::to_string(GetLastError()) + ").",
           true);
    CoUninitialize();
    return kLoadFailed;
  }
  auto function = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(library, entry)));
  if (function == nullptr) {
    report(silent, std::string("The module \"") + module + "\" was loaded but the entry-point " + entry + " was not found.",
           true);
    FreeLibrary(library);
    CoUninitialize();
    return kNoExport;
  }
  HRESULT hr = function();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
  if (FAILED(hr)) {
    report(silent, std::string("The module \"") + module + "\" was loaded but the call to " + entry + " failed with error code " + code + ".",
           true);
  } else {
    report(silent, std::string(entry) + " in " + module + " succeeded.", false);
  }
  FreeLibrary(library);
  CoUninitialize();
  return FAILED(hr) ? kCallFailed : kOk;
}
