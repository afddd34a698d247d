// The shared status record through a wrapper: cached per wrapper, and re-fetched on a new handle
// when the driver marks the device gone.
#include "asio/device_wrapper.h"

#include "diagnostics/debug_log.h"

namespace {

// kIoCtlGetAsioInfo answers with the record's address in this process.
AsioInfo *queryAsioInfo(DeviceInterfaceWrapper *wrapper) {
  uint64_t address = 0;
  if (!uWrappedDeviceIoControl(wrapper, kIoCtlGetAsioInfo, nullptr, 0, &address, sizeof address)) return nullptr;
  return reinterpret_cast<AsioInfo *>(static_cast<uintptr_t>(address));
}

}  // namespace

AsioInfo *uGetAsioInfo(DeviceInterfaceWrapper *wrapper) {
  if (wrapper == nullptr) return nullptr;
  AsioInfo *cached = wrapper->asioInfo.load();
  if (cached != nullptr && !asioinfo::deviceGone(cached)) return cached;

  AsioInfo *info = queryAsioInfo(wrapper);
  if (info == nullptr) {
    uDebugLogLine(1, "Bad result from get asio info IOCTL");
    return nullptr;
  }
  if (!asioinfo::deviceGone(info)) {
    wrapper->asioInfo.store(info);
    return info;
  }
  // The device went away behind this handle: drop it, so that the next request's first attempt
  // opens the device again (unless noReopen).
  wrapper->asioInfo.store(nullptr);
  HANDLE old = wrapper->deviceHandle.exchange(INVALID_HANDLE_VALUE);
  CloseHandle(old);
  info = queryAsioInfo(wrapper);
  if (info == nullptr) {
    uDebugLogLine(1, "Second attempt -- bad result from get asio info IOCTL");
    return nullptr;
  }
  wrapper->asioInfo.store(info);
  return info;
}
