/*
 * Holds one handle to the first present device and the status record address an ioctl returns;
 * follow reopens only when no record is held or its device is gone.
 */
#include "stream_monitor.h"

#include "device_interface.h"

namespace zerovanta {

StreamMonitor::StreamMonitor() { follow(); }

void StreamMonitor::follow() {
  const AsioInfo *current = info_.load();
  // A record whose device is still there is kept as it is.
  if (current != nullptr && !asioinfo::deviceGone(current)) return;
  info_.store(nullptr);
  if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
  device_ = openFirstVorfluxInterface();
  if (device_ == INVALID_HANDLE_VALUE) return;
  uint64_t address = 0;
  DWORD returned = 0;
  if (DeviceIoControl(device_, kIoCtlGetAsioInfo, nullptr, 0, &address, sizeof address, &returned, nullptr))
    info_.store(reinterpret_cast<AsioInfo *>(static_cast<uintptr_t>(address)));
}

StreamMonitor::~StreamMonitor() {
  if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
}

uint32_t StreamMonitor::stat(uint32_t word) const {
  const AsioInfo *info = info_.load();
  // An unmapped record or a word past kStatsWords reads as 0.
  if (info == nullptr || word >= kStatsWords) return 0;
  return asioinfo::readWord(info, offsetof(AsioInfo, stats) + 4 * word);
}

}  // namespace zerovanta
