// Files, processes, modules, message boxes and 8-bit/wide strings (the kit spreads them over
// fileapi.h, processthreadsapi.h, libloaderapi.h, winuser.h and stringapiset.h): the user-mode
// calls of the system code with their Windows names, types and values. Every Windows path given to these calls
// is mapped into the root folder (win32sim/paths.h). Streams on Windows paths are opened with
// _fsopen from <share.h>, never with fopen: only _fsopen maps the path and honours text mode.
#pragma once

#include "winerror.h"
#include "winbase.h"  // SECURITY_ATTRIBUTES, handles, SetLastError
#include "minwindef.h"

extern "C" {

// ---- File system ----
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// FILE_ATTRIBUTE_DIRECTORY for a folder; FILE_ATTRIBUTE_READONLY for a file nobody may write,
// FILE_ATTRIBUTE_NORMAL for any other file. INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND
// (the folder exists, the name does not) or ERROR_PATH_NOT_FOUND (a folder on the way is missing).
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
// Read-only files and folders are refused with ERROR_ACCESS_DENIED, as on Windows.
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
// Default security only: a security descriptor is refused with ERROR_NOT_SUPPORTED.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// ---- Processes ----
#define STILL_ACTIVE 259
#define DEBUG_PROCESS 0x00000001
#define DEBUG_ONLY_THIS_PROCESS 0x00000002
#define CREATE_SUSPENDED 0x00000004
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;
static_assert(sizeof(STARTUPINFOA) == 104, "STARTUPINFOA has its 64-bit Windows layout");

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;
static_assert(sizeof(PROCESS_INFORMATION) == 24, "PROCESS_INFORMATION has its 64-bit Windows layout");

// Starts lpApplicationName (a Windows path, mapped; never through a shell) with the arguments of
// lpCommandLine split by the Windows rules; argv[0] is the command line's first token. Without an
// application name the first token is the program. Not inheriting handles closes every
// descriptor above standard error in the child. lpEnvironment is an ANSI block "A=B\0C=D\0\0".
// The process and thread handles are waitable and signalled when the process ends.
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
// STILL_ACTIVE while the process runs; then its exit code (128 + signal when a signal ended it).
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

// ---- Message boxes (winuser) ----
#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ABORTRETRYIGNORE 0x00000002
#define MB_YESNOCANCEL 0x00000003
#define MB_YESNO 0x00000004
#define MB_RETRYCANCEL 0x00000005
#define MB_CANCELTRYCONTINUE 0x00000006
#define MB_ICONHAND 0x00000010
#define MB_ICONQUESTION 0x00000020
#define MB_ICONEXCLAMATION 0x00000030
#define MB_ICONASTERISK 0x00000040
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000
#define MB_DEFBUTTON2 0x00000100
#define MB_DEFBUTTON3 0x00000200
#define MB_DEFBUTTON4 0x00000300
#define MB_APPLMODAL 0x00000000
#define MB_SYSTEMMODAL 0x00001000
#define MB_TASKMODAL 0x00002000
#define MB_SETFOREGROUND 0x00010000
#define MB_TOPMOST 0x00040000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Never waits for a user: appends "caption: text" as one line to <root>/messagebox.log, prints it
// to standard error and answers with the default button (the one MB_DEFBUTTONn selects, else the
// first: IDOK, IDYES, IDABORT, IDRETRY or IDCANCEL). An unknown button set gives 0 and
// ERROR_INVALID_PARAMETER.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// ---- Window show commands (winuser) ----
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#define SW_FORCEMINIMIZE 11

// ---- Modules ----
// An HMODULE is the address at which the module's image starts (its load base), as on Windows;
// any address inside a module can be turned into it with GetModuleHandleExA.
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// Null: the main program. "QuilAsioZerovanta.dll" finds the loaded shared object whose file is
// named QuilAsioZerovanta.dll, libQuilAsioZerovanta.so or QuilAsioZerovanta.so (any case; folders in
// the name are ignored). Not loaded: NULL with ERROR_MOD_NOT_FOUND.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
// The same lookup, or with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the module holding the address
// lpModuleName. PIN keeps the module loaded for the life of the process; the reference count is
// otherwise left unchanged (there is no FreeLibrary to balance it).
BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE *phModule);
// The module's full host path. A path that does not fit is cut to nSize - 1 characters and a
// terminator; the call then returns nSize with ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// ---- 8-bit strings (ASCII case rules) ----
// In place for a string; for a pointer whose upper bits are zero, the one character in its low
// word is converted and returned the same way.
LPSTR WINAPI CharLowerA(LPSTR lpsz);
LPSTR WINAPI CharUpperA(LPSTR lpsz);
int WINAPI lstrlenA(LPCSTR lpString);
// Copies at most iMaxLength - 1 characters and always terminates (for iMaxLength > 0).
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);

// ---- Code pages ----
// The ANSI code page of this machine is UTF-8 (65001), as for a program that declares it, so the
// 8-bit calls carry the same bytes as the host file system. WCHAR holds one code point.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

UINT WINAPI GetACP(void);
// Size query with cbMultiByte 0; cchWideChar -1 converts up to and with the terminator.
// Unconvertible characters become U+FFFD, or fail with ERROR_NO_UNICODE_TRANSLATION under
// WC_ERR_INVALID_CHARS / MB_ERR_INVALID_CHARS. Too small a buffer: 0, ERROR_INSUFFICIENT_BUFFER.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);

}  // extern "C"
