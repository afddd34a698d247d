// The driver DLL's firmware exports as DJ software reaches them (see driver_dll.h).
#pragma once

#include <windows.h>

#include "control/control_api.h"
#include "driver_dll.h"

namespace zerovanta {

struct FirmwareDll : DriverDll {
  // Loads "QuilAsioZerovanta.dll" and finds every export used here; false (with a message on
  // stderr) when the module or an export is missing.
  bool load();

  decltype(&QZ17_get_firmware_version) getFirmwareVersion = nullptr;
  decltype(&QZ17_get_firmware_embedded_version) getFirmwareEmbeddedVersion = nullptr;
  decltype(&QZ17_is_boot_device) isBootDevice = nullptr;
  decltype(&QZ17_set_update_firmware) setUpdateFirmware = nullptr;
  decltype(&QZ17_set_update_firmware_from_embedded) setUpdateFirmwareFromEmbedded = nullptr;
};

}  // namespace zerovanta
