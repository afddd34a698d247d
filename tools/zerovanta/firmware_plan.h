// Which sections an update will write: the DLL's rule, applied ahead of time so that the progress
// can name sections and the outcome can list them. Section 0 (the table) is always written; a mixer
// in its boot loader gets every section; otherwise a section is skipped when the mixer's table has
// an entry at the same index with the same checksum, and from the first index the mixer's table
// does not have on, every section is written.
#pragma once

#include <cstdint>
#include <vector>

#include "control/firmware_image.h"

namespace zerovanta {

struct PlannedSection {
  FirmwareSectionEntry entry;
  bool write;
};

std::vector<PlannedSection> planFirmwareUpdate(const std::vector<FirmwareSectionEntry> &image,
                                               const std::vector<FirmwareSectionEntry> &mixer, bool mixerInBootLoader);

}  // namespace zerovanta
