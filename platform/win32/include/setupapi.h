// SetupAPI device-interface enumeration, with the Win32 names, types, values and 64-bit layouts.
// A device information list is a snapshot of the present interfaces of one class: those served
// by a kernel host in this process and those published by the daemon of this root folder.
#pragma once

#include "winerror.h"
#include "minwindef.h"

extern "C" {

#define WINSETUPAPI

typedef PVOID HDEVINFO;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define SPINT_ACTIVE 0x00000001
#define SPINT_DEFAULT 0x00000002
#define SPINT_REMOVED 0x00000004

#define ANYSIZE_ARRAY 1

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;
static_assert(sizeof(SP_DEVINFO_DATA) == 32, "SP_DEVINFO_DATA has its 64-bit Windows layout");

typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32,
              "SP_DEVICE_INTERFACE_DATA has its 64-bit Windows layout");

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;
  CHAR DevicePath[ANYSIZE_ARRAY];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;
// cbSize of a detail record is this fixed part: 8 on 64-bit Windows.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8,
              "SP_DEVICE_INTERFACE_DETAIL_DATA_A has its 64-bit Windows layout");

// Only device-interface lists (DIGCF_DEVICEINTERFACE) of one class are supported; other flags give
// INVALID_HANDLE_VALUE with ERROR_INVALID_FLAGS, a null class ERROR_INVALID_PARAMETER. Every
// interface in the list is present (served now), with or without DIGCF_PRESENT.
WINSETUPAPI HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *ClassGuid, PCSTR Enumerator,
                                                 HWND hwndParent, DWORD Flags);

// The interface at MemberIndex of the list; ERROR_NO_MORE_ITEMS past the end. The caller sets
// DeviceInterfaceData->cbSize to sizeof(SP_DEVICE_INTERFACE_DATA), else ERROR_INVALID_USER_BUFFER.
// DeviceInfoData (restricting the search to one device) must be NULL here.
WINSETUPAPI BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet,
                                                    PSP_DEVINFO_DATA DeviceInfoData,
                                                    const GUID *InterfaceClassGuid, DWORD MemberIndex,
                                                    PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);

// The interface's path. A NULL detail with size 0 is the size query: FALSE with
// ERROR_INSUFFICIENT_BUFFER and *RequiredSize set. A detail whose cbSize is not
// sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) gives ERROR_INVALID_USER_BUFFER.
WINSETUPAPI BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData, DWORD DeviceInterfaceDetailDataSize,
    PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);

WINSETUPAPI BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

}  // extern "C"
