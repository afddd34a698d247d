// SetupAPI device-interface lists: a snapshot of the present interfaces of one class, taken from
// the kernel hosts of this process and the daemon of this root.
#include "setupapi.h"

#include "win32sim/device_rendezvous.h"
#include "winbase.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace win32sim {

namespace {

struct DeviceInfoList {
  GUID classGuid;
  std::vector<std::string> paths;
};

// Lists are heap objects; the set tells a live list from a stale or made-up pointer. Neither is
// ever destroyed: a thread a module left running may still enumerate while the process exits.
std::mutex &listsLock() {
  static auto *lock = new std::mutex;
  return *lock;
}
std::set<DeviceInfoList *> &liveLists() {
  static auto *lists = new std::set<DeviceInfoList *>;
  return *lists;
}

bool sameGuid(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The path of one enumerated interface of a live list, or nullptr (error set).
const std::string *interfacePathOf(HDEVINFO info, const SP_DEVICE_INTERFACE_DATA *data) {
  std::lock_guard<std::mutex> guard(listsLock());
  auto *list = static_cast<DeviceInfoList *>(info);
  if (!liveLists().count(list)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  if (data->Reserved >= list->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &list->paths[data->Reserved];  // paths never change while the list lives
}

}  // namespace

}  // namespace win32sim

using namespace win32sim;

extern "C" HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                               DWORD Flags) {
  (void)Enumerator;
  (void)hwndParent;
  if (!(Flags & DIGCF_DEVICEINTERFACE) || (Flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  if (!ClassGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto *list = new DeviceInfoList{*ClassGuid, {}};
  std::vector<DeviceInterfaceEntry> present;
  for (const auto &service : localDeviceServices()) service->listInterfaces(present);
  for (const PublishedInterface &record : publishedInterfaces()) present.push_back(record.entry);
  for (const DeviceInterfaceEntry &entry : present) {
    if (sameGuid(entry.classGuid, *ClassGuid)) list->paths.push_back(entry.path);
  }
  std::lock_guard<std::mutex> guard(listsLock());
  liveLists().insert(list);
  SetLastError(ERROR_SUCCESS);
  return list;
}

extern "C" BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                  const GUID *InterfaceClassGuid, DWORD MemberIndex,
                                                  PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  std::lock_guard<std::mutex> guard(listsLock());
  auto *list = static_cast<DeviceInfoList *>(DeviceInfoSet);
  if (!liveLists().count(list)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (DeviceInfoData || !InterfaceClassGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The list holds one class; asking it for another finds nothing.
  if (!sameGuid(*InterfaceClassGuid, list->classGuid) || MemberIndex >= list->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = list->classGuid;
  DeviceInterfaceData->Flags = SPINT_ACTIVE;
  DeviceInterfaceData->Reserved = MemberIndex;
  return TRUE;
}

extern "C" BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet,
                                                       PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                                       DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                       PSP_DEVINFO_DATA DeviceInfoData) {
  if (DeviceInfoData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string *path = interfacePathOf(DeviceInfoSet, DeviceInterfaceData);
  if (!path) return FALSE;
  const DWORD required =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path->size() + 1);
  if (!DeviceInterfaceDetailData) {
    if (DeviceInterfaceDetailDataSize != 0) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    if (RequiredSize) *RequiredSize = required;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (RequiredSize) *RequiredSize = required;
  if (DeviceInterfaceDetailDataSize < required) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The path runs past the declared one-character array, into the caller's larger block.
  char *devicePath = reinterpret_cast<char *>(DeviceInterfaceDetailData) +
                     offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  std::memcpy(devicePath, path->c_str(), path->size() + 1);
  return TRUE;
}

extern "C" BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  auto *list = static_cast<DeviceInfoList *>(DeviceInfoSet);
  {
    std::lock_guard<std::mutex> guard(listsLock());
    if (!liveLists().erase(list)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete list;
  return TRUE;
}
