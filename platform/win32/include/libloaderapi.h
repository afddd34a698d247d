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

// Resources compiled into a module (see winuser.h for MAKEINTRESOURCEA and the RT_ types). A
// resource is named by an integer (MAKEINTRESOURCEA(id)), by "#id", or by a name compared without
// regard to case; its type likewise (RT_ICON, or a name such as "PNG"). hModule NULL is the main
// program. NULL with ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND when the
// module has no such resource, ERROR_RESOURCE_DATA_NOT_FOUND when it carries no resources at all,
// ERROR_MOD_NOT_FOUND for an address that is no module.
DECLARE_HANDLE(HRSRC);
HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// The resource's data, read-only, valid while the module stays loaded; LockResource gives its
// address. There is nothing to free (FreeResource returns FALSE, as on current Windows).
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL WINAPI FreeResource(HGLOBAL hResData);

}  // extern "C"
