/*
 * Hands each caller its own heap copy of the embedded image, copied from the read-only stored form
 * and then unscrambled; a failed allocation returns null instead of throwing.
 */
#include "control/embedded_firmware.h"

#include <cstring>
#include <new>

#include "control/firmware_scramble.h"

std::unique_ptr<uint8_t[]> uCopyEmbeddedFirmware() {
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[kEmbeddedFirmwareBytes]);
  if (copy == nullptr) return copy;
  std::memcpy(copy.get(), kEmbeddedFirmwareStored, kEmbeddedFirmwareBytes);
  uScrambleEmbeddedFirmware(copy.get(), kEmbeddedFirmwareBytes);
  return copy;
}
