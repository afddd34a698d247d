// libFuzzer target: the firmware image validator on arbitrary bytes. Besides crashes and undefined
// behaviour it checks the promise the update relies on: an image found valid has a table that
// fits the mixer's 1200 bytes and sections that lie inside the payload, each a non-zero multiple
// of the 32-byte write unit, so walking it the way the update does never leaves the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "control/firmware_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UINT32_MAX) return 0;
  uint32_t headerSize = 0, payloadSize = 0;
  if (!uValidateFirmwareImage(data, static_cast<uint32_t>(size), &headerSize, &payloadSize)) return 0;
  if (headerSize != kFirmwareHeaderBytes || uint64_t{headerSize} + payloadSize != size) std::abort();
  const uint8_t *payload = data + headerSize;
  const uint32_t tableSize = readLe32(payload + 4);
  if (tableSize > kFirmwareDeviceTableBytes || tableSize > payloadSize) std::abort();
  uint64_t start = 0;
  for (uint32_t i = 0; i < tableSize / kFirmwareTableEntryBytes; ++i) {
    const FirmwareSectionEntry entry = uReadFirmwareSectionEntry(payload, i);
    if (entry.address == 0) break;
    if (entry.length == 0 || entry.length % kFirmwareBlockBytes != 0) std::abort();
    start += entry.length;
    if (start > payloadSize) std::abort();
  }
  return 0;
}
