#include "settings_program.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>

namespace {

constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilAsioZerovanta_is1";
constexpr char kInstallLocation[] = "InstallLocation";
constexpr char kProgramName[] = "Mixcenter.exe";

}  // namespace

bool uStartSettingsProgram() {
  char path[MAX_PATH] = {};
  DWORD size = sizeof path;
  // A string value only; one that does not fit the buffer counts as unreadable.
  if (SHRegGetValueA(HKEY_LOCAL_MACHINE, kUninstallKey, kInstallLocation, RRF_RT_REG_SZ, nullptr, path, &size) !=
      ERROR_SUCCESS)
    return false;
  std::strncat(path, kProgramName, sizeof path - 1 - std::strlen(path));
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  static_assert(sizeof(STARTUPINFOA) == 104, "the start-up record of 64-bit Windows");
  PROCESS_INFORMATION process{};
  // Whether it started is not the control panel's concern; the handles of a started one are not
  // needed, and nothing waits for it.
  if (CreateProcessA(path, path, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  return true;
}
