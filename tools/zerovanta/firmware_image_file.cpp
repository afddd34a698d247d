#include "firmware_image_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "last_log_line.h"

namespace zerovanta {
namespace {

// Far above any image the mixer's 1 MiB flash could take; a bigger file is not read into memory.
constexpr std::streamoff kMaxImageFileBytes = 16 << 20;

}  // namespace

bool loadFirmwareImageFile(const std::string &path, FirmwareImageFile *image, std::string *reason) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    *reason = "cannot read " + path;
    return false;
  }
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxImageFileBytes) {
    *reason = path + " is too large to be a firmware image";
    return false;
  }
  in.seekg(0);
  image->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  uint32_t headerSize = 0, payloadSize = 0;
  if (!uValidateFirmwareImage(image->bytes.data(), static_cast<uint32_t>(image->bytes.size()), &headerSize,
                              &payloadSize)) {
    *reason = lastFirmwareLogLine();
    return false;
  }
  const uint8_t *header = image->bytes.data();
  const uint8_t *payload = header + headerSize;
  image->major = header[kFirmwareMajorOffset];
  image->minor = header[kFirmwareMinorOffset];
  image->payloadSize = payloadSize;
  image->payloadChecksum = readBe32(header + kFirmwarePayloadCrcOffset);
  const uint32_t tableBytes = uReadFirmwareSectionEntry(payload, 0).length;
  for (uint32_t i = 0; i < tableBytes / kFirmwareTableEntryBytes; ++i) {
    const FirmwareSectionEntry e = uReadFirmwareSectionEntry(payload, i);
    if (e.address == 0) break;
    image->sections.push_back(e);
  }
  // The validator checked every listed section's bounds, so section 1 lies in the payload.
  if (image->sections.size() > 1 && image->sections[1].length >= kFirmwareVersionRecordBytes) {
    const uint8_t *record = payload + image->sections[0].length;
    if (std::memcmp(record, kFirmwareVersionMagic, sizeof kFirmwareVersionMagic) == 0 && record[4] == image->major &&
        record[5] == image->minor) {
      image->hasBuild = true;
      image->build = readLe16(record + 6);
    }
  }
  return true;
}

std::string firmwareVersionText(uint8_t major, uint8_t minor, bool hasBuild, uint32_t build) {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (hasBuild) text += " build " + std::to_string(build);
  return text;
}

}  // namespace zerovanta
