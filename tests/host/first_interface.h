// Finding the driver's device as the DLL does: SetupAPI enumeration of its interface class, then
// CreateFileA on the first present interface path (the zerovanta tools' own way, shared).
#pragma once

#include <windows.h>

#include <cstddef>

#include "device_interface.h"

namespace hosttest {

// The open handle, or INVALID_HANDLE_VALUE with the last error of the step that failed
// (ERROR_FILE_NOT_FOUND when no interface is present).
inline HANDLE openFirstInterface() { return zerovanta::openFirstVorfluxInterface(); }
size_t presentInterfaceCount();

}  // namespace hosttest
