#include "firmware_dll.h"

namespace zerovanta {

bool FirmwareDll::load() {
  module = loadDriverDll();
  if (module == nullptr) return false;
  return findDllExport(module, "QZ17_open", &open) && findDllExport(module, "QZ17_close", &close) &&
         findDllExport(module, "QZ17_get_firmware_version", &getFirmwareVersion) &&
         findDllExport(module, "QZ17_get_firmware_embedded_version", &getFirmwareEmbeddedVersion) &&
         findDllExport(module, "QZ17_is_boot_device", &isBootDevice) &&
         findDllExport(module, "QZ17_set_update_firmware", &setUpdateFirmware) &&
         findDllExport(module, "QZ17_set_update_firmware_from_embedded", &setUpdateFirmwareFromEmbedded);
}

FirmwareDll::~FirmwareDll() {
  if (module != nullptr) FreeLibrary(module);
}

}  // namespace zerovanta
