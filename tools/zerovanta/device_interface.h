// The first device interface of the vorflux driver, opened as a client of the driver (as the DLL
// finds it: SetupAPI enumeration of its interface class, then CreateFileA on the first present
// interface path): what the tool's own views of the driver (stream statistics, the firmware's
// section table) start from. A library of its own, so that the tests' client processes open the
// device the same way.
#pragma once

#include <windows.h>

namespace zerovanta {

// The open handle, or INVALID_HANDLE_VALUE when no mixer is present, with the last error of the
// step that failed (ERROR_FILE_NOT_FOUND when no interface is present).
HANDLE openFirstVorfluxInterface();

}  // namespace zerovanta
