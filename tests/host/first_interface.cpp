#include "first_interface.h"

#include <setupapi.h>

#include "vorflux/driver_interface.h"

#include <vector>

namespace hosttest {

HANDLE openFirstInterface() {
  const GUID guid = toPlatformGuid<GUID>(kVorfluxInterfaceGuid);
  HDEVINFO info = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (info == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILE_NOT_FOUND;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  if (SetupDiEnumDeviceInterfaces(info, nullptr, &guid, 0, &data)) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(info, &data, nullptr, 0, &required, nullptr);
    std::vector<char> block(required);
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(info, &data, detail, required, nullptr, nullptr)) {
      handle = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    error = GetLastError();
  }
  SetupDiDestroyDeviceInfoList(info);
  if (handle == INVALID_HANDLE_VALUE) SetLastError(error);
  return handle;
}

size_t presentInterfaceCount() {
  const GUID guid = toPlatformGuid<GUID>(kVorfluxInterfaceGuid);
  HDEVINFO info = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (info == INVALID_HANDLE_VALUE) return 0;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  size_t count = 0;
  while (SetupDiEnumDeviceInterfaces(info, nullptr, &guid, static_cast<DWORD>(count), &data)) ++count;
  SetupDiDestroyDeviceInfoList(info);
  return count;
}

}  // namespace hosttest
