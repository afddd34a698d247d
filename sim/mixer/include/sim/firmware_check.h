// What the boot loader looks at before it starts the firmware in flash: the section table at
// 0x4000 (entry 0's checksum over the table's bytes 12 onward), every section's checksum, and the
// identity record at the start of section 1 (the first section after the table):
//   'Q' 'Z' 'F' 'W', major, minor, build (16-bit little-endian).
// Only a flash that passes all three is started; anything else keeps the mixer in its boot loader,
// so an update cut short anywhere leaves a mixer that a later update can still reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/flash_memory.h"

namespace sim {

struct FirmwareVersion {
  uint8_t major;
  uint8_t minor;
  uint32_t build;
  bool operator==(const FirmwareVersion &) const = default;
};

// What a new mixer carries (factoryFirmwarePayload).
inline constexpr FirmwareVersion kFactoryFirmwareVersion{2, 21, 258};

inline constexpr uint8_t kFirmwareIdentityMagic[4] = {'Q', 'Z', 'F', 'W'};
inline constexpr uint32_t kFirmwareIdentityBytes = 8;
// A table has entry 0 and at least one section; the boot loader reads at most 100 entries.
inline constexpr uint32_t kMinSectionTableBytes = 2 * kSectionEntryBytes;
inline constexpr uint32_t kMaxSectionTableBytes = 100 * kSectionEntryBytes;

struct FlashCheck {
  std::optional<FirmwareVersion> version;  // set when the firmware in flash is complete
  std::string problem;                     // otherwise: why the boot loader stays
};

FlashCheck checkFlashFirmware(const FlashMemory &flash);

// Writes the identity record at the start of a section (at least kFirmwareIdentityBytes long).
void writeFirmwareIdentity(uint8_t *section, FirmwareVersion version);

}  // namespace sim
