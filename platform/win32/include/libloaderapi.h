// Loading and unloading modules by name or path (libloaderapi). A module is a shared object; its
// HMODULE is the address at which its image starts, as GetModuleHandleA reports it.
#pragma once

#include "minwindef.h"
#include "winerror.h"

extern "C" {

typedef INT_PTR(WINAPI *FARPROC)();

// A path (with a folder) is a Windows path, mapped into the root folder like every other; its
// components are matched without regard to case when the exact spelling does not exist, as on a
// Windows file system. A bare name finds a loaded module of that name (GetModuleHandleA's rules)
// or lib<stem>.so on the dynamic linker's search path. Each successful call adds one reference;
// NULL with ERROR_MOD_NOT_FOUND when nothing loads, ERROR_BAD_EXE_FORMAT for a file that is no
// module.
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
// One reference fewer; the module unloads when none is left. FALSE with ERROR_INVALID_HANDLE for
// an address that is not a module's start.
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// The exported function or variable of that name; NULL with ERROR_PROC_NOT_FOUND (or
// ERROR_INVALID_HANDLE for a bad module).
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

}  // extern "C"
