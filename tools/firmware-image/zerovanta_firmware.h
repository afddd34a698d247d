// Our firmware images for the Zerovanta: 2.21 (build 258), the image the DLL carries, and 2.20
// (build 250), an older one for tests. Both are 308,800 bytes with the same five sections at the
// same flash addresses; the older one differs in section 1 (its version record) and section 3.
#pragma once

#include <cstdint>

#include "image_builder.h"

struct ZerovantaFirmwareRelease {
  uint8_t major;
  uint8_t minor;
  uint16_t build;
};
inline constexpr ZerovantaFirmwareRelease kZerovantaFirmwareCurrent = {2, 21, 258};
inline constexpr ZerovantaFirmwareRelease kZerovantaFirmwareOlder = {2, 20, 250};

FirmwareImagePlan zerovantaFirmwarePlan(const ZerovantaFirmwareRelease &release);
