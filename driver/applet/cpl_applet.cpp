// CPlApplet: the one icon "Quil Zerovanta" in the control panel. Opening it starts the settings
// program Mixcenter.exe from the folder the package was installed into. The applet keeps no state
// between messages and shows nothing itself.
#include <windows.h>
#include <cpl.h>
#include <shlwapi.h>

#include <cstring>

#include "settings_program.h"

namespace {

constexpr int kAppletIconGroup = 2001;
constexpr char kAppletName[] = "Quil Zerovanta";
constexpr char kAppletInfo[] = "Quil Zerovanta ASIO Driver Control Panel";
static_assert(sizeof kAppletName <= 32 && sizeof kAppletInfo <= 64, "the names fit the record's fields");

// Copies at most size - 1 characters and always ends the field.
void copyBounded(char *field, size_t size, const char *text) {
  std::strncpy(field, text, size - 1);
  field[size - 1] = '\0';
}

// This module's handle, from an address inside it (the class library's instance handle without
// the class library).
HMODULE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&thisModule), &module);
  return module;
}

void describeApplet(NEWCPLINFOA *info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof *info);
  info->dwSize = sizeof *info;
  info->hIcon = LoadIconA(thisModule(), MAKEINTRESOURCEA(kAppletIconGroup));
  copyBounded(info->szName, sizeof info->szName, kAppletName);
  copyBounded(info->szInfo, sizeof info->szInfo, kAppletInfo);
}

}  // namespace

extern "C" LONG APIENTRY CPlApplet(HWND hwndCPl, UINT uMsg, LPARAM lParam1, LPARAM lParam2) {
  (void)hwndCPl;
  (void)lParam1;
  switch (uMsg) {
    case CPL_INIT: return 1;
    case CPL_GETCOUNT: return 1;
    case CPL_DBLCLK: return uStartSettingsProgram() ? 0 : 1;
    case CPL_NEWINQUIRE: describeApplet(reinterpret_cast<NEWCPLINFOA *>(lParam2)); return 0;
    default: return 0;  // CPL_INQUIRE (the newer inquiry is answered), CPL_SELECT, CPL_STOP, CPL_EXIT
  }
}
