#include "control/buffer_setting.h"

#include "asio/asio_block_frames.h"
#include "asio/device_wrapper.h"
#include "asio/settings_key.h"
#include "control/device_messages.h"
#include "diagnostics/debug_log.h"

bool uQuilAudioIsDeviceAvailable() { return OpenUsbDevice(kQuilAudioDeviceClass, true) != INVALID_HANDLE_VALUE; }

int32_t QZ17_get_buffer_millisecs(void *handle, int32_t *ms) {
  (void)handle;
  if (ms == nullptr) return 1;
  *ms = static_cast<int32_t>(uReadBufferSizeMillisecs());
  return 0;
}

int32_t QZ17_set_buffer_millisecs(void *handle, int32_t ms) {
  auto *wrapper = static_cast<DeviceInterfaceWrapper *>(handle);
  uDebugLogLine(2, "Setting kernel driver buffer millisecs to %d", static_cast<int>(ms));
  uWriteBufferSizeMillisecs(static_cast<DWORD>(ms));
  const bool blockSent = SendDeviceValue(wrapper, kDevMsgBlockSamples, kDevMsgSet,
                                         static_cast<int32_t>(uAsioBlockFramesForMillisecs(ms, 48000.0)), nullptr);
  const bool extraSent = SendDeviceValue(wrapper, kDevMsgBufferExtraMs, kDevMsgSet,
                                         static_cast<int32_t>(uBufferExtraMsForMillisecs(static_cast<uint32_t>(ms < 0 ? 0 : ms))),
                                         nullptr);
  return blockSent && extraSent ? 0 : 1;
}
