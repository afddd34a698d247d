#include "firmware_dll.h"

namespace zerovanta {

bool FirmwareDll::load() {
  return loadModule() && findDllExport(module, "QZ17_get_firmware_version", &getFirmwareVersion) &&
         findDllExport(module, "QZ17_get_firmware_embedded_version", &getFirmwareEmbeddedVersion) &&
         findDllExport(module, "QZ17_is_boot_device", &isBootDevice) &&
         findDllExport(module, "QZ17_set_update_firmware", &setUpdateFirmware) &&
         findDllExport(module, "QZ17_set_update_firmware_from_embedded", &setUpdateFirmwareFromEmbedded);
}

}  // namespace zerovanta
