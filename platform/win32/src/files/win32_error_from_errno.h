// Turning a failed host call's errno into the Win32 error a Windows program would see.
#pragma once

#include <string>

#include "minwindef.h"

namespace win32sim {

// For a call on hostPath: ENOENT is ERROR_FILE_NOT_FOUND when the file's folder exists and
// ERROR_PATH_NOT_FOUND when a folder on the way is missing, as Windows tells them apart.
DWORD win32ErrorFromErrno(int err, const std::string &hostPath = {});

}  // namespace win32sim
