// cplhost: loads a control panel applet module the way the Windows control panel does and lists
// what it reports; --open runs one of its applets as a double-click on its icon would.
//
//   cplhost [--open INDEX] MODULE.cpl
//
// Messages, in the control panel's order: CPL_INIT (a refusal ends it), CPL_GETCOUNT,
// CPL_NEWINQUIRE for each applet, CPL_DBLCLK for the chosen one, CPL_STOP for each, CPL_EXIT.
// Exit status: 0, or 1 when the module cannot be loaded or refuses to start, the index names no
// applet, or the opened applet reports a failure.
#include <windows.h>
#include <cpl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32sim/module_resources.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: cplhost [--open INDEX] MODULE.cpl\n");
  return 2;
}

std::string field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

int main(int argc, char **argv) {
  long open = -1;
  const char *modulePath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--open") == 0 && i + 1 < argc) {
      char *end = nullptr;
      open = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || open < 0) return usage();
    } else if (modulePath == nullptr && argv[i][0] != '-') {
      modulePath = argv[i];
    } else {
      return usage();
    }
  }
  if (modulePath == nullptr) return usage();

  // A bare file name is looked for in the working folder, as the control panel names its files.
  const std::string path = std::strpbrk(modulePath, "\\/:") == nullptr ? std::string(".\\") + modulePath : modulePath;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "cplhost: cannot load %s (error %u)\n", modulePath, static_cast<unsigned>(GetLastError()));
    return 1;
  }
  // Through void *: a FARPROC is no function of this type until the module says so.
  auto applet = reinterpret_cast<APPLET_PROC>(reinterpret_cast<void *>(GetProcAddress(module, "CPlApplet")));
  if (applet == nullptr) {
    std::fprintf(stderr, "cplhost: %s exports no CPlApplet\n", modulePath);
    FreeLibrary(module);
    return 1;
  }
  if (applet(nullptr, CPL_INIT, 0, 0) == 0) {
    std::fprintf(stderr, "cplhost: %s refused to start (CPL_INIT)\n", modulePath);
    FreeLibrary(module);
    return 1;
  }
  const LONG count = applet(nullptr, CPL_GETCOUNT, 0, 0);
  std::printf("%s: %ld applet%s\n", modulePath, static_cast<long>(count), count == 1 ? "" : "s");
  std::vector<LONG_PTR> data(count > 0 ? static_cast<size_t>(count) : 0);
  for (LONG i = 0; i < count; ++i) {
    NEWCPLINFOA info;
    std::memset(&info, 0, sizeof info);
    applet(nullptr, CPL_NEWINQUIRE, i, reinterpret_cast<LPARAM>(&info));
    data[static_cast<size_t>(i)] = info.lData;
    std::printf("  %ld: %s\n     %s\n", static_cast<long>(i), field(info.szName, sizeof info.szName).c_str(),
                field(info.szInfo, sizeof info.szInfo).c_str());
    win32sim::IconImage icon;
    if (win32sim::iconImage(info.hIcon, icon))
      std::printf("     icon %dx%d\n", icon.width, icon.height);
    else
      std::printf("     no icon\n");
    if (info.dwSize != sizeof info) std::printf("     record size %u, not %zu\n", static_cast<unsigned>(info.dwSize), sizeof info);
  }
  int status = 0;
  if (open >= count) {
    std::fprintf(stderr, "cplhost: no applet %ld\n", open);
    status = 1;
  } else if (open >= 0) {
    const LONG result = applet(nullptr, CPL_DBLCLK, open, data[static_cast<size_t>(open)]);
    std::printf("opened applet %ld: CPL_DBLCLK returned %ld\n", open, static_cast<long>(result));
    if (result != 0) status = 1;
  }
  for (LONG i = 0; i < count; ++i) applet(nullptr, CPL_STOP, i, data[static_cast<size_t>(i)]);
  applet(nullptr, CPL_EXIT, 0, 0);
  FreeLibrary(module);
  return status;
}
