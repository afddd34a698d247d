// Handing stored bytes to a caller's buffer, as the registry's query calls do.
#pragma once

#include <string_view>

#include "minwindef.h"

namespace win32sim::registry {

// Copies data into buffer when it fits. buffer null: only the size is reported (ERROR_SUCCESS).
// Too small: ERROR_MORE_DATA, the buffer untouched. *size always ends as data's size.
LONG copyValueData(std::string_view data, BYTE *buffer, DWORD *size);

}  // namespace win32sim::registry
