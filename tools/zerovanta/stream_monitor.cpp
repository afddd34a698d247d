#include "stream_monitor.h"

#include <setupapi.h>

#include <vector>

namespace zerovanta {
namespace {

HANDLE openFirstInterface() {
  const GUID guid = toPlatformGuid<GUID>(kVorfluxInterfaceGuid);
  HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  HANDLE handle = INVALID_HANDLE_VALUE;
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
  }
  SetupDiDestroyDeviceInfoList(list);
  return handle;
}

}  // namespace

StreamMonitor::StreamMonitor() {
  device_ = openFirstInterface();
  if (device_ == INVALID_HANDLE_VALUE) return;
  uint64_t address = 0;
  DWORD returned = 0;
  if (DeviceIoControl(device_, kIoCtlGetAsioInfo, nullptr, 0, &address, sizeof address, &returned, nullptr))
    info_ = reinterpret_cast<AsioInfo *>(static_cast<uintptr_t>(address));
}

StreamMonitor::~StreamMonitor() {
  if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
}

uint32_t StreamMonitor::stat(uint32_t word) const {
  if (info_ == nullptr || word >= kStatsWords) return 0;
  return asioinfo::readWord(info_, offsetof(AsioInfo, stats) + 4 * word);
}

}  // namespace zerovanta
