#include "image_builder.h"

#include "control/firmware_crc.h"
#include "control/firmware_image.h"

namespace {

uint32_t tableBytesFor(size_t sections) {
  const uint32_t entries = static_cast<uint32_t>(sections) + 2;  // entry 0 and the ending zero entry
  const uint32_t bytes = entries * kFirmwareTableEntryBytes;
  return (bytes + kFirmwareBlockBytes - 1) / kFirmwareBlockBytes * kFirmwareBlockBytes;
}

}  // namespace

std::vector<uint8_t> buildFirmwareImage(const FirmwareImagePlan &plan) {
  const uint32_t tableBytes = tableBytesFor(plan.sections.size());
  std::vector<uint8_t> payload(tableBytes, 0);
  for (size_t s = 0; s < plan.sections.size(); ++s) {
    const auto &section = plan.sections[s];
    uint8_t *entry = &payload[(s + 1) * kFirmwareTableEntryBytes];
    writeLe32(entry, section.address);
    writeLe32(entry + 4, static_cast<uint32_t>(section.bytes.size()));
    writeLe32(entry + 8, uFirmwareCrc(section.bytes.data(), static_cast<uint32_t>(section.bytes.size()), false));
    payload.insert(payload.end(), section.bytes.begin(), section.bytes.end());
  }
  writeLe32(&payload[0], kFirmwareTableFlashAddress);
  writeLe32(&payload[4], tableBytes);
  writeLe32(&payload[8], uFirmwareCrc(&payload[kFirmwareTableEntryBytes], tableBytes - kFirmwareTableEntryBytes, false));

  std::vector<uint8_t> image(kFirmwareHeaderBytes, 0);
  for (uint32_t i = 0; i < kFirmwareTextBytes; ++i) image[i] = static_cast<uint8_t>(kFirmwareTextPattern[i]);
  image[12] = static_cast<uint8_t>(plan.year[0]);
  image[13] = static_cast<uint8_t>(plan.year[1]);
  for (uint32_t i = 0; i < kFirmwareIdentityBytes; ++i) image[kFirmwareIdentityOffset + i] = kFirmwareIdentity[i];
  image[kFirmwareMajorOffset] = plan.major;
  image[kFirmwareMinorOffset] = plan.minor;
  image.insert(image.end(), payload.begin(), payload.end());
  resealFirmwareImage(image);
  return image;
}

void resealFirmwareImage(std::vector<uint8_t> &image) {
  const uint32_t payloadSize = static_cast<uint32_t>(image.size()) - kFirmwareHeaderBytes;
  writeBe32(&image[kFirmwarePayloadSizeOffset], payloadSize);
  writeBe32(&image[kFirmwarePayloadCrcOffset], uFirmwareCrc(&image[kFirmwareHeaderBytes], payloadSize, true));
}

void resealFirmwareSection(std::vector<uint8_t> &image, uint32_t index) {
  uint8_t *payload = &image[kFirmwareHeaderBytes];
  uint32_t start = 0;
  for (uint32_t i = 0; i < index; ++i) start += uReadFirmwareSectionEntry(payload, i).length;
  const FirmwareSectionEntry entry = uReadFirmwareSectionEntry(payload, index);
  const uint32_t skip = index == 0 ? kFirmwareTableEntryBytes : 0;
  writeLe32(payload + index * kFirmwareTableEntryBytes + 8,
            uFirmwareCrc(payload + start + skip, entry.length - skip, false));
  if (index != 0) resealFirmwareSection(image, 0);  // the table's own checksum covers entry index
  resealFirmwareImage(image);
}
