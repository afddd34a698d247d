// One section of an update: decide whether it needs writing, write it block by block, confirm the
// blocks the mixer does not acknowledge, and account for progress.
#include <cstring>

#include "control/firmware_flash.h"
#include "control/firmware_update.h"
#include "control/firmware_update_stamp.h"
#include "diagnostics/debug_log.h"

namespace {

// The blocks after the section's last acknowledged one were sent without an answer: read them back,
// so that a section is never reported written while its end may not have reached the flash.
bool confirmUnacknowledgedTail(DeviceInterfaceWrapper *wrapper, uint32_t address, const uint8_t *data,
                               uint32_t length) {
  uint32_t from = 0;
  for (uint32_t offset = 0; offset < length; offset += kFirmwareBlockBytes)
    if (uFirmwareFlashWriteAcknowledged(address + offset)) from = offset + kFirmwareBlockBytes;
  uint8_t readBack[kFirmwareFlashReadMaxBytes];
  while (from < length) {
    const uint32_t count = length - from < kFirmwareFlashReadMaxBytes ? length - from : kFirmwareFlashReadMaxBytes;
    if (!uReadFirmwareFlash(wrapper, address + from, readBack, count) || std::memcmp(readBack, data + from, count) != 0) {
      uDebugLogLine(1, "Firmware update failed; flash at %08x does not hold what was written", address + from);
      return false;
    }
    from += count;
  }
  return true;
}

}  // namespace

void uReportFirmwareProgress(FirmwareProgress &progress, uint32_t addedBytes) {
  progress.count += addedBytes;
  if (progress.callback == nullptr || progress.imageSize == 0) return;
  // 64-bit, so that no image size can overflow the product; 100 is kept for the final call.
  const uint64_t percent = uint64_t{progress.count} * 100 / progress.imageSize;
  unsigned char value = static_cast<unsigned char>(percent > 99 ? 99 : percent);
  progress.callback(&value);
}

bool WriteFlashIfNecessary(DeviceInterfaceWrapper *wrapper, uint32_t index, bool forceAll, const uint8_t *imageTable,
                           const uint8_t *sectionData, const uint8_t *deviceTable, bool deviceTableNull,
                           FirmwareProgress &progress) {
  const FirmwareSectionEntry entry = uReadFirmwareSectionEntry(imageTable, index);
  uDebugLogLine(2, "Firmware update: WriteFlashIfNecessary: sectionIdx = %d, offset = %08x, length = %08x, CRC = %08x",
                static_cast<int>(index), entry.address, entry.length, entry.checksum);
  if (index == 0 || forceAll) {
    uDebugLogLine(2, "Firmware update: index %d needs update because first one or force update all",
                  static_cast<int>(index));
  } else if (deviceTableNull || index >= kFirmwareDeviceTableEntries) {
    uDebugLogLine(2, "Firmware update: index %d needs update because different length", static_cast<int>(index));
  } else {
    const uint32_t deviceChecksum = uReadFirmwareSectionEntry(deviceTable, index).checksum;
    const bool differs = deviceChecksum != entry.checksum;
    uDebugLogLine(2, "Firmware update: index %d needs update == %d because CRC of %08x =? %08x",
                  static_cast<int>(index), differs ? 1 : 0, deviceChecksum, entry.checksum);
    if (!differs) {
      uReportFirmwareProgress(progress, entry.length);
      return true;
    }
  }
  // Validation guarantees a non-zero multiple of 32: no tail is left over.
  for (uint32_t offset = 0; offset < entry.length; offset += kFirmwareBlockBytes) {
    if (!uWriteFirmwareFlashBlock(wrapper, entry.address + offset, sectionData + offset)) {
      uDebugLogLine(1, "Firmware update failed; failed to write to flash");
      return false;
    }
    uRefreshFirmwareUpdateStamp(wrapper);
    uReportFirmwareProgress(progress, kFirmwareBlockBytes);
  }
  return confirmUnacknowledgedTail(wrapper, entry.address, sectionData, entry.length);
}
