/*
 * Plans each image section as written or skipped by comparing checksums index by index against the
 * mixer's table.
 */
#include "firmware_plan.h"

namespace zerovanta {

std::vector<PlannedSection> planFirmwareUpdate(const std::vector<FirmwareSectionEntry> &image,
                                               const std::vector<FirmwareSectionEntry> &mixer, bool mixerInBootLoader) {
  std::vector<PlannedSection> plan;
  bool mixerTableEnded = false;
  for (size_t i = 0; i < image.size(); ++i) {
    // Guards mixer[i]: past the end of the mixer's table nothing is compared and every remaining
    // section is written.
    if (i >= mixer.size()) mixerTableEnded = true;
    const bool same = !mixerTableEnded && mixer[i].checksum == image[i].checksum;
    plan.push_back({image[i], i == 0 || mixerInBootLoader || !same});
  }
  return plan;
}

}  // namespace zerovanta
