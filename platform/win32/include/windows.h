// Stand-in for the Windows SDK's umbrella header: the user-mode services the DLL and the applet
// call, with their Windows names, types and values. System code includes <windows.h> and the
// other SDK headers by their usual names; a Windows build swaps this folder for the real SDK.
#pragma once

#include "win32sim/types.h"
#include "win32sim/errors.h"
#if __has_include("win32sim/objects_api.h")
#include "win32sim/objects_api.h"
#endif
#if __has_include("win32sim/files_api.h")
#include "win32sim/files_api.h"
#endif
#if __has_include("win32sim/library_api.h")
#include "win32sim/library_api.h"
#endif
#if __has_include("winreg.h")
#include "winreg.h"
#endif
#if __has_include("win32sim/device_api.h")
#include "win32sim/device_api.h"
#endif
