// libFuzzer target: the firmware image validator on arbitrary bytes. Besides crashes and undefined
// behaviour it checks the promise the update relies on: an image found valid has a table that
// fits the mixer's 1200 bytes and sections that lie inside the payload, each a non-zero multiple
// of the 32-byte write unit, so walking it the way the update does never leaves the image.
//
// The first input byte picks what is made right before validation, so that mutations get past
// the checksums to the table and section checks: bit 0 the payload size and checksum, bit 1 the
// section checksums (as far as the table's entries lie inside the payload).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "control/firmware_crc.h"
#include "control/firmware_image.h"

namespace {

void resealSections(std::vector<uint8_t> &image) {
  uint8_t *payload = image.data() + kFirmwareHeaderBytes;
  const uint64_t payloadSize = image.size() - kFirmwareHeaderBytes;
  const uint32_t tableSize = readLe32(payload + 4);
  uint64_t start = 0;
  for (uint32_t i = 0; i < tableSize / kFirmwareTableEntryBytes; ++i) {
    if (uint64_t{i + 1} * kFirmwareTableEntryBytes > payloadSize) return;
    const FirmwareSectionEntry entry = uReadFirmwareSectionEntry(payload, i);
    const uint32_t skip = i == 0 ? kFirmwareTableEntryBytes : 0;
    if (entry.address == 0 || start + entry.length > payloadSize || entry.length < skip) return;
    writeLe32(payload + i * kFirmwareTableEntryBytes + 8,
              uFirmwareCrc(payload + start + skip, entry.length - skip, false));
    start += entry.length;
  }
}

void resealPayload(std::vector<uint8_t> &image) {
  const uint32_t payloadSize = static_cast<uint32_t>(image.size() - kFirmwareHeaderBytes);
  writeBe32(image.data() + kFirmwarePayloadSizeOffset, payloadSize);
  writeBe32(image.data() + kFirmwarePayloadCrcOffset,
            uFirmwareCrc(image.data() + kFirmwareHeaderBytes, payloadSize, true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > UINT32_MAX) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> image(data + 1, data + size);
  if (image.size() >= kFirmwareMinimumImageBytes) {
    if (mode & 2) resealSections(image);
    if (mode & 1) resealPayload(image);
  }
  uint32_t headerSize = 0, payloadSize = 0;
  if (!uValidateFirmwareImage(image.data(), static_cast<uint32_t>(image.size()), &headerSize, &payloadSize)) return 0;
  if (headerSize != kFirmwareHeaderBytes || uint64_t{headerSize} + payloadSize != image.size()) std::abort();
  const uint8_t *payload = image.data() + headerSize;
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
