// Section contents: section 1 opens with the version record and a readable banner, the rest of
// every section is filler drawn from a generator seeded per section and per revision, so that
// sections differ from one another and a changed section changes its checksum.
#include "zerovanta_firmware.h"

#include <cstdio>
#include <iterator>

#include "control/firmware_image.h"

namespace {

struct SectionLayout {
  uint32_t address;
  uint32_t length;
  uint32_t revision221;  // revision of the content in 2.21
  uint32_t revision220;  // in 2.20
};
// 4 KiB boot vectors and identity, then code and tables; 96-byte table + 308,640 bytes of
// sections + 64-byte header = 308,800 bytes. None overlaps the table at 0x4000.
constexpr SectionLayout kLayout[] = {
    {0x08000, 0x01000, 2, 1},
    {0x10000, 0x10000, 1, 1},
    {0x20000, 0x20000, 2, 1},
    {0x40000, 0x10000, 1, 1},
    {0x50000, 0x0A5A0, 1, 1},
};

void fill(std::vector<uint8_t> &bytes, size_t from, uint32_t seed) {
  uint32_t state = seed;
  for (size_t i = from; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>(state >> 24);
  }
}

}  // namespace

FirmwareImagePlan zerovantaFirmwarePlan(const ZerovantaFirmwareRelease &release) {
  const bool older = release.minor == kZerovantaFirmwareOlder.minor && release.major == kZerovantaFirmwareOlder.major;
  FirmwareImagePlan plan;
  plan.major = release.major;
  plan.minor = release.minor;
  for (size_t s = 0; s < std::size(kLayout); ++s) {
    const SectionLayout &layout = kLayout[s];
    std::vector<uint8_t> bytes(layout.length, 0);
    size_t from = 0;
    if (s == 0) {
      for (size_t i = 0; i < 4; ++i) bytes[i] = kFirmwareVersionMagic[i];
      bytes[4] = release.major;
      bytes[5] = release.minor;
      writeLe16(&bytes[6], release.build);
      char banner[56];
      const int n = std::snprintf(banner, sizeof banner, "Zerovanta mixer firmware %u.%02u build %u",
                                  static_cast<unsigned>(release.major), static_cast<unsigned>(release.minor),
                                  static_cast<unsigned>(release.build));
      for (int i = 0; i < n; ++i) bytes[kFirmwareVersionRecordBytes + static_cast<size_t>(i)] = static_cast<uint8_t>(banner[i]);
      from = 64;
    }
    const uint32_t revision = older ? layout.revision220 : layout.revision221;
    fill(bytes, from, 0x5A560000u + static_cast<uint32_t>(s) * 0x101u + revision * 0x10000u);
    plan.sections.push_back(FirmwareSectionPlan{layout.address, std::move(bytes)});
  }
  return plan;
}
