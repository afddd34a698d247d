// The firmware exports of the control API.
#include "control/control_api.h"
#include "control/embedded_firmware.h"
#include "control/firmware_update.h"
#include "diagnostics/debug_log.h"

int32_t QZ17_set_update_firmware(void *handle, const unsigned char *image, int32_t size, FirmwareProgressCallback f) {
  if (size < 0) size = 0;  // refused by validation like any image too small
  return uUpdateFirmware(static_cast<DeviceInterfaceWrapper *>(handle), image, static_cast<uint32_t>(size), f)
             ? kQzOk
             : kQzFailed;
}

int32_t QZ17_set_update_firmware_from_embedded(void *handle, FirmwareProgressCallback f) {
  // A private copy: the stored image stays as it is, whatever runs at the same time.
  std::unique_ptr<uint8_t[]> image = uCopyEmbeddedFirmware();
  if (image == nullptr) {
    uDebugLogLine(1, "Firmware update failed, no memory for the embedded image");
    return kQzFailed;
  }
  return uUpdateFirmware(static_cast<DeviceInterfaceWrapper *>(handle), image.get(), kEmbeddedFirmwareBytes, f)
             ? kQzOk
             : kQzFailed;
}
