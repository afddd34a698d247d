// Builds firmware image files: a section table from a list of sections, the 64-byte header with
// its identity, version, payload size and checksums. The generator makes our images with it;
// tests and the fuzzer's seed corpus make small and deliberately broken ones.
#pragma once

#include <cstdint>
#include <vector>

struct FirmwareSectionPlan {
  uint32_t address;            // flash address, not 0
  std::vector<uint8_t> bytes;  // the section's content
};

struct FirmwareImagePlan {
  uint8_t major = 0;
  uint8_t minor = 0;
  // Sections 1 onward; section 0, the table, is made from them.
  std::vector<FirmwareSectionPlan> sections;
  // Two digits for the header text's year.
  char year[2] = {'2', '6'};
};

// The table: entry 0 (table at 0x4000), one entry per section, then zero entries up to a length
// that is a multiple of the 32-byte write unit (at least one zero entry ends the table).
std::vector<uint8_t> buildFirmwareImage(const FirmwareImagePlan &plan);

// After bytes of an image were changed: recomputes the header's payload size and payload checksum
// from the bytes as they are (section checksums are left alone).
void resealFirmwareImage(std::vector<uint8_t> &image);

// Recomputes section i's checksum in the table (entry 0: the table's own), then reseals the image.
void resealFirmwareSection(std::vector<uint8_t> &image, uint32_t index);
