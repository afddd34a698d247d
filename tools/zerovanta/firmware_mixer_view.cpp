#include "firmware_mixer_view.h"

#include <windows.h>

#include <algorithm>

#include "device_interface.h"
#include "vorflux/asio_info_access.h"
#include "vorflux/driver_interface.h"

namespace zerovanta {
namespace {

class DeviceHandle {
 public:
  DeviceHandle() : handle_(openFirstVorfluxInterface()) {}
  ~DeviceHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  DeviceHandle(const DeviceHandle &) = delete;
  DeviceHandle &operator=(const DeviceHandle &) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// One flash read (message 36 GET) of at most 54 bytes.
bool readFlash(HANDLE device, uint32_t address, uint8_t count, uint8_t *out) {
  DeviceMessageIn in{};
  in.id = kDevMsgFlash;
  in.direction = kDevMsgGet;
  writeBe32(in.value, address);
  in.value[kFlashAddressBytes] = count;
  DeviceMessageOut reply{};
  DWORD returned = 0;
  if (!DeviceIoControl(device, kIoCtlDeviceMessage, &in, sizeof in, &reply, sizeof reply, &returned, nullptr))
    return false;
  std::copy_n(reply.reply + kFlashReadDataOffset, count, out);
  return true;
}

}  // namespace

std::optional<std::vector<FirmwareSectionEntry>> readMixerSectionTable() {
  DeviceHandle device;
  if (device.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  uint8_t table[kFirmwareDeviceTableBytes] = {};
  if (!readFlash(device.get(), kFirmwareTableFlashAddress, kFlashReadMaxBytes, table)) return std::nullopt;
  const uint32_t length = uReadFirmwareSectionEntry(table, 0).length;
  if (length < kFirmwareTableEntryBytes || length > kFirmwareDeviceTableBytes) return std::nullopt;
  for (uint32_t at = kFlashReadMaxBytes; at < length; at += kFlashReadMaxBytes) {
    const uint8_t count = static_cast<uint8_t>(std::min<uint32_t>(kFlashReadMaxBytes, length - at));
    if (!readFlash(device.get(), kFirmwareTableFlashAddress + at, count, table + at)) return std::nullopt;
  }
  std::vector<FirmwareSectionEntry> entries;
  for (uint32_t i = 0; i < length / kFirmwareTableEntryBytes; ++i) {
    const FirmwareSectionEntry e = uReadFirmwareSectionEntry(table, i);
    if (e.address == 0) break;
    entries.push_back(e);
  }
  return entries;
}

std::optional<uint32_t> firmwareUpdateStampAgeMs() {
  DeviceHandle device;
  if (device.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  uint64_t address = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), kIoCtlGetAsioInfo, nullptr, 0, &address, sizeof address, &returned, nullptr) ||
      address == 0)
    return std::nullopt;
  const auto *info = reinterpret_cast<const AsioInfo *>(static_cast<uintptr_t>(address));
  const uint32_t stamp = asioinfo::readWord(info, offsetof(AsioInfo, lastFirmwareUpdate));
  if (stamp == 0) return std::nullopt;
  return GetTickCount() - stamp;
}

}  // namespace zerovanta
