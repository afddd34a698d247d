// AAsio::controlPanel: the built-in settings dialog, or the maker's settings program.
#include <cstring>

#include "asio/asio_driver.h"
#include "asio/settings_key.h"
#include "dialog/setup_dialog.h"
#include "diagnostics/debug_log.h"

namespace {

constexpr const char *kSettingsProgram = "\\Mixcenter.exe";

void startSettingsProgram() {
  char path[MAX_PATH] = {};
  uReadInstallPath(path);
  const size_t used = std::strlen(path);
  const size_t room = sizeof path - 1 - used;
  std::strncat(path, kSettingsProgram, room);
  uDebugLogLine(2, "CP launch path: %s", path);
  STARTUPINFOA startup{};
  PROCESS_INFORMATION process{};
  // A failure to start is not the host's concern; the handles of a started one are not needed.
  if (CreateProcessA(path, path, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace

ASIOError AAsio::controlPanel() {
  if (fUseBuiltInSetupDialog) {
    // Without a parent window, modal, gone when it returns.
    AAsioSetupDialog *dialog = new AAsioSetupDialog(nullptr);
    dialog->DoModal();
    delete dialog;
    return ASE_OK;
  }
  startSettingsProgram();
  return ASE_OK;
}
