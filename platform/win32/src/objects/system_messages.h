// The system's message texts for Win32 error codes, in Windows' English wording.
#pragma once

#include "minwindef.h"

namespace win32sim {

// The text for code, ending with the message's line break ("\r\n"), or nullptr for a code the
// system has no text for.
const char *systemMessageText(DWORD code);

}  // namespace win32sim
