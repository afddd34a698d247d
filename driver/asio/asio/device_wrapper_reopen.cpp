#include "asio/device_wrapper_reopen.h"

bool uReopenDeviceIfInvalid(DeviceInterfaceWrapper *wrapper) {
  if (wrapper == nullptr) return false;
  EnterCriticalSection(&wrapper->ioLock);
  if (wrapper->deviceHandle.load() == INVALID_HANDLE_VALUE && wrapper->noReopen.load() == 0 &&
      wrapper->isClosing.load() == 0) {
    wrapper->asioInfo.store(nullptr);
    wrapper->deviceHandle.store(OpenUsbDevice(kQuilAudioDeviceClass, false));
  }
  bool valid = wrapper->deviceHandle.load() != INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&wrapper->ioLock);
  return valid;
}
