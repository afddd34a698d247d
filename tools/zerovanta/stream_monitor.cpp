#include "stream_monitor.h"

#include "device_interface.h"

namespace zerovanta {

StreamMonitor::StreamMonitor() {
  device_ = openFirstVorfluxInterface();
  if (device_ == INVALID_HANDLE_VALUE) return;
  uint64_t address = 0;
  DWORD returned = 0;
  if (DeviceIoControl(device_, kIoCtlGetAsioInfo, nullptr, 0, &address, sizeof address, &returned, nullptr))
    info_ = reinterpret_cast<AsioInfo *>(static_cast<uintptr_t>(address));
}

StreamMonitor::~StreamMonitor() {
  if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
}

bool StreamMonitor::setBlockFrames(uint32_t frames) {
  if (device_ == INVALID_HANDLE_VALUE) return false;
  DeviceMessageIn in{};
  in.id = kDevMsgBlockSamples;
  in.direction = kDevMsgSet;
  for (int i = 0; i < 4; ++i) in.value[i] = static_cast<uint8_t>(frames >> (8 * i));
  DeviceMessageOut out{};
  DWORD returned = 0;
  return DeviceIoControl(device_, kIoCtlDeviceMessage, &in, sizeof in, &out, sizeof out, &returned, nullptr) != 0;
}

uint32_t StreamMonitor::stat(uint32_t word) const {
  if (info_ == nullptr || word >= kStatsWords) return 0;
  return asioinfo::readWord(info_, offsetof(AsioInfo, stats) + 4 * word);
}

}  // namespace zerovanta
