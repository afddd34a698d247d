// Validation of a firmware image; each failure is one level-1 log line and the result false.
#include "control/firmware_image.h"

#include "control/firmware_crc.h"
#include "diagnostics/debug_log.h"

namespace {

// '?' accepts any byte; the pattern's terminating zero is compared too, so byte 31 of the header
// must be 0.
bool textMatches(const uint8_t *image) {
  for (uint32_t i = 0; i < kFirmwareTextBytes; ++i) {
    const char expected = kFirmwareTextPattern[i];
    if (expected != kFirmwareTextWildcard && image[i] != static_cast<uint8_t>(expected)) return false;
  }
  return true;
}

// The seven bytes at offsets 32-38 must equal the file type and the big-endian vendor, product and
// device ids.
bool identityMatches(const uint8_t *image) {
  for (uint32_t i = 0; i < kFirmwareIdentityBytes; ++i)
    if (image[kFirmwareIdentityOffset + i] != kFirmwareIdentity[i]) return false;
  return true;
}

}  // namespace

bool uValidateFirmwareImage(const uint8_t *image, uint32_t size, uint32_t *headerSize, uint32_t *payloadSize) {
  if (image == nullptr || headerSize == nullptr || payloadSize == nullptr) {
    uDebugLogLine(1, "Firmware load failed -- programmer error, pointer(s) not properly provided");
    return false;
  }
  // Besides refusing short images, this keeps size - 64 below from wrapping and leaves the payload
  // at least 12 bytes, enough to read the table length.
  if (size < kFirmwareMinimumImageBytes) {
    uDebugLogLine(1, "Firmware load failed -- obvious error, firmare image smaller than or eq to header size plus "
                     "table section size");
    return false;
  }
  if (!textMatches(image)) {
    uDebugLogLine(1, "Firmware load failed -- mismatch on copyright string");
    return false;
  }
  if (!identityMatches(image)) {
    uDebugLogLine(1, "Firmware load failed -- mismatch on file type or USB VID/PID/DID");
    return false;
  }
  uDebugLogLine(1, "Firmware to be loaded major.minor version: %d.%d", image[kFirmwareMajorOffset],
                image[kFirmwareMinorOffset]);

  const uint32_t declared = readBe32(image + kFirmwarePayloadSizeOffset);
  const uint32_t discovered = size - kFirmwareHeaderBytes;
  if (declared != discovered) {
    uDebugLogLine(1, "Firmware load failed -- data payload declared size of %d mismatches to discovered size of %d",
                  static_cast<int>(declared), static_cast<int>(discovered));
    return false;
  }
  const uint8_t *payload = image + kFirmwareHeaderBytes;
  // The payload checksum uses the finalised CRC, compared with the big-endian word at header
  // offset 60.
  if (uFirmwareCrc(payload, declared, true) != readBe32(image + kFirmwarePayloadCrcOffset)) {
    uDebugLogLine(1, "Firmware load failed -- mismatch on checksum");
    return false;
  }

  // From here every bound is checked against the payload size, so nothing can wrap around.
  const uint32_t tableSize = readLe32(payload + 4);
  // tableSize is the length in payload bytes 4-7, entry 0's length field; it must fit both the
  // payload and the 1200 bytes the update reads back.
  if (tableSize > declared) {
    uDebugLogLine(1, "Firmware load failed -- not enough space for table");
    return false;
  }
  if (tableSize > kFirmwareDeviceTableBytes) {
    uDebugLogLine(1, "Firmware load failed -- section table of %u bytes exceeds %u", static_cast<unsigned>(tableSize),
                  static_cast<unsigned>(kFirmwareDeviceTableBytes));
    return false;
  }
  uint32_t start = 0;
  // The entry count rounds down: a tableSize of 40 gives 3 entries and anything under 12 gives
  // none. An entry with address 0 ends the table early.
  for (uint32_t i = 0; i < tableSize / kFirmwareTableEntryBytes; ++i) {
    const FirmwareSectionEntry entry = uReadFirmwareSectionEntry(payload, i);
    if (entry.address == 0) break;
    // Compared as declared - start rather than start + length, so a huge length cannot wrap; start
    // never exceeds declared, because each accepted length fit.
    if (entry.length > declared - start) {
      uDebugLogLine(1, "Firmware load failed -- length exceeds available");
      return false;
    }
    if (entry.length == 0 || entry.length % kFirmwareBlockBytes != 0) {
      uDebugLogLine(1, "Firmware load failed -- length %u of section index %d is not a non-zero multiple of %u",
                    static_cast<unsigned>(entry.length), static_cast<int>(i),
                    static_cast<unsigned>(kFirmwareBlockBytes));
      return false;
    }
    // Entry 0's own 12 bytes are not covered by the table's checksum. A table length below 12 is
    // impossible here: it would have given no entries at all.
    const uint32_t skip = i == 0 ? kFirmwareTableEntryBytes : 0;
    // Section checksums use the raw register. For entry 0 with length 96, the CRC covers payload
    // bytes 12 to 95.
    const uint32_t crc = uFirmwareCrc(payload + start + skip, entry.length - skip, false);
    if (crc != entry.checksum) {
      uDebugLogLine(1, "Firmware load failed -- sub-section checksum mismatch on section index: %d, static CRC %08x, "
                       "calc CRC %08x",
                    static_cast<int>(i), entry.checksum, crc);
      return false;
    }
    // Sections lie end to end, so the next one starts where this one ends.
    start += entry.length;
  }
  *headerSize = kFirmwareHeaderBytes;
  *payloadSize = declared;
  return true;
}
