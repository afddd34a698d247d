// What the firmware commands read of the mixer besides the DLL's exports, through a handle of
// their own to the driver: the section table the mixer holds in flash (device message 36) and the
// firmware-update stamp of the shared status record. Each call opens and closes its own handle, so
// it also works after the mixer re-enumerated.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "control/firmware_image.h"

namespace zerovanta {

// The mixer's section table at 0x4000 up to its entry with address 0 (entry 0 first); nullopt when
// there is no mixer, a read fails, or entry 0's length is outside 12 to 1200 bytes.
std::optional<std::vector<FirmwareSectionEntry>> readMixerSectionTable();

// Milliseconds since a firmware update (in any process) last stamped the shared record; nullopt
// when no update has stamped it or the record cannot be read.
std::optional<uint32_t> firmwareUpdateStampAgeMs();

}  // namespace zerovanta
