// Opening and closing control API handles.
#include "asio/device_wrapper.h"
#include "control/control_api.h"
#include "diagnostics/debug_log.h"

// The same open as the dialog's, without the log line.
void *QZ17_open() { return uQuilAudioOpen(); }

void *uQzOpenForDialog() {
  uDebugLogLine(2, "QZ_open");
  return uQuilAudioOpen();
}

// The wrapper is deleted through the wrapper module.
void QZ17_close(void *handle) { uDeleteDeviceInterfaceWrapper(static_cast<DeviceInterfaceWrapper *>(handle)); }
