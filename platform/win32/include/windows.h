// Stand-in for the Windows SDK's umbrella header: the user-mode services the DLL and the applet
// call, with their Windows names, types and values. System code includes <windows.h> and the
// other SDK headers by their usual names; a Windows build swaps this folder for the real SDK.
#pragma once

#include "minwindef.h"
#include "winnt.h"
#include "winerror.h"
#include "winbase.h"
#include "fileapi.h"
#include "libloaderapi.h"
#include "winuser.h"
#include "winver.h"
#include "winreg.h"
#include "ioapiset.h"
