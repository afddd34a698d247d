// A module's version resource (RT_VERSION, id 1) read from its file: the fixed part
// (VS_FIXEDFILEINFO) and the string tables, with the version library's names and layout.
#pragma once

#include "minwindef.h"

extern "C" {

#define VS_VERSION_INFO 1
#define VS_FFI_SIGNATURE 0xFEEF04BDL
#define VS_FFI_STRUCVERSION 0x00010000L
#define VOS_NT_WINDOWS32 0x00040004L
#define VFT_APP 0x00000001L
#define VFT_DLL 0x00000002L

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO has its Windows layout");

// The size of buffer GetFileVersionInfoA needs for the file (a Windows path); 0 with
// ERROR_FILE_NOT_FOUND, or ERROR_RESOURCE_TYPE_NOT_FOUND for a module without a version resource.
// The file is read, not loaded: none of its code runs.
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\\" gives the VS_FIXEDFILEINFO, "\\VarFileInfo\\Translation" the language and code page
// pairs, "\\StringFileInfo\\<language><code page>\\<name>" a string (8-bit, zero-ended; *puLen
// counts its characters with the terminator). FALSE when the block has no such value.
BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID *lplpBuffer, UINT *puLen);

}  // extern "C"
