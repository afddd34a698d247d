// The firmware image the DLL carries (version 2.21), stored scrambled (firmware_scramble.h). The
// stored form is read-only and never changed: each update unscrambles its own copy, so updates
// started at the same moment cannot corrupt one another's image.
#pragma once

#include <stdint.h>

#include <memory>

#include "control/firmware_image.h"

// Made at build time by the image generator (tools/firmware-image).
extern const uint8_t kEmbeddedFirmwareStored[kEmbeddedFirmwareBytes];

// A private unscrambled copy of the image, kEmbeddedFirmwareBytes long; null when memory runs out.
std::unique_ptr<uint8_t[]> uCopyEmbeddedFirmware();
