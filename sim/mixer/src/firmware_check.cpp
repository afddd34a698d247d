#include "sim/firmware_check.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "vorflux/wire_protocol.h"

namespace sim {
namespace {

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

FlashCheck checkFlashFirmware(const FlashMemory &flash) {
  uint8_t head[kSectionEntryBytes];
  if (!flash.read(kSectionTableAddress, head, sizeof head)) return {std::nullopt, "section table unreadable"};
  const uint32_t tableBytes = readLe32(head + 4);
  if (readLe32(head) != kSectionTableAddress || tableBytes < kMinSectionTableBytes ||
      tableBytes > kMaxSectionTableBytes)
    return {std::nullopt, "no section table at " + hex(kSectionTableAddress)};
  const std::vector<uint8_t> table = flash.bytes(kSectionTableAddress, tableBytes);
  if (firmwareSectionCrc(table.data() + kSectionEntryBytes, tableBytes - kSectionEntryBytes) != readLe32(head + 8))
    return {std::nullopt, "section table checksum"};

  std::optional<FirmwareVersion> version;
  for (uint32_t e = 1; e < tableBytes / kSectionEntryBytes; ++e) {
    const uint8_t *entry = &table[e * kSectionEntryBytes];
    const uint32_t address = readLe32(entry), length = readLe32(entry + 4);
    if (address == 0) break;
    const std::vector<uint8_t> section = flash.bytes(address, length);
    if (section.size() != length) return {std::nullopt, "section " + std::to_string(e) + " leaves the flash"};
    if (firmwareSectionCrc(section.data(), length) != readLe32(entry + 8))
      return {std::nullopt, "section " + std::to_string(e) + " checksum"};
    if (e == 1) {
      if (length < kFirmwareIdentityBytes || std::memcmp(section.data(), kFirmwareIdentityMagic, 4) != 0)
        return {std::nullopt, "no identity record in section 1"};
      version = FirmwareVersion{section[4], section[5], readLe16(&section[6])};
    }
  }
  if (!version) return {std::nullopt, "no sections"};
  return {version, {}};
}

void writeFirmwareIdentity(uint8_t *section, FirmwareVersion version) {
  std::memcpy(section, kFirmwareIdentityMagic, sizeof kFirmwareIdentityMagic);
  section[4] = version.major;
  section[5] = version.minor;
  writeLe16(section + 6, static_cast<uint16_t>(version.build));
}

}  // namespace sim
