#include "first_interface.h"

#include <setupapi.h>

#include "vorflux/driver_interface.h"

namespace hosttest {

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
