// Device files: opening a device interface by its path and sending it I/O controls, with the
// Win32 names, types and values. Only device interface paths ("\\?\usb#...#{guid}", as SetupAPI
// reports them) can be opened here; the device behind a path is served by a kernel host, in this
// process or in a daemon. CloseHandle ends the client (the driver's file cleanup).
#pragma once

#include "winerror.h"
#include "minwindef.h"

extern "C" {

#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } s;
    PVOID Pointer;
  } u;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
static_assert(sizeof(OVERLAPPED) == 32, "OVERLAPPED has its 64-bit Windows layout");

// Opens a device interface path: one handle is one client of the driver. Only OPEN_EXISTING is
// accepted. A path that names no present interface gives INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND; a path that is not a device interface path, ERROR_NOT_SUPPORTED.
// FILE_FLAG_OVERLAPPED is accepted; I/O controls sent without an OVERLAPPED still complete
// before DeviceIoControl returns.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Sends one I/O control and waits for its completion. The driver's status reaches the caller as
// the Win32 error Windows gives for it; *lpBytesReturned and the output buffer carry what the
// driver returned, also when it failed. Calls from several threads on one handle run one after
// the other. An OVERLAPPED is refused with ERROR_NOT_SUPPORTED. A host that went away fails the
// call with ERROR_DEV_NOT_EXIST.
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

}  // extern "C"
