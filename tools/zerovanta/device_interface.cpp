#include "device_interface.h"

#include <setupapi.h>

#include <vector>

#include "vorflux/driver_interface.h"

namespace zerovanta {

HANDLE openFirstVorfluxInterface() {
  const GUID guid = toPlatformGuid<GUID>(kVorfluxInterfaceGuid);
  HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILE_NOT_FOUND;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  if (SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, &data)) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &required, nullptr);
    std::vector<char> block(required > sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ? required : sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(list, &data, detail, static_cast<DWORD>(block.size()), nullptr, nullptr))
      handle = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    error = GetLastError();
  }
  SetupDiDestroyDeviceInfoList(list);
  if (handle == INVALID_HANDLE_VALUE) SetLastError(error);
  return handle;
}

}  // namespace zerovanta
