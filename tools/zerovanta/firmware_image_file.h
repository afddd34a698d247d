// A firmware image file as the firmware commands show it: read, checked by the DLL's own validator
// (the shared firmware-format library), and summarised: version, payload, sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/firmware_image.h"

namespace zerovanta {

struct FirmwareImageFile {
  std::vector<uint8_t> bytes;
  uint8_t major = 0, minor = 0;  // header bytes 39 and 40
  bool hasBuild = false;         // section 1 begins with the version record
  uint16_t build = 0;
  uint32_t payloadSize = 0;
  uint32_t payloadChecksum = 0;
  std::vector<FirmwareSectionEntry> sections;  // up to the entry with address 0, entry 0 first
};

// Reads and validates path. False with *reason set ("cannot read ...", or the validator's message)
// when the file cannot be read or is not a valid image.
bool loadFirmwareImageFile(const std::string &path, FirmwareImageFile *image, std::string *reason);

// "2.21 build 258", or "2.21" when the build is not known.
std::string firmwareVersionText(uint8_t major, uint8_t minor, bool hasBuild, uint32_t build);

}  // namespace zerovanta
