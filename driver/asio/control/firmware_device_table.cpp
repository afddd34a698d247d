// The mixer's own section table, read from its flash at 0x4000.
#include <cstring>

#include "control/firmware_flash.h"
#include "control/firmware_update.h"
#include "diagnostics/debug_log.h"

// Reads the table in reads of at most 54 bytes. The first read brings the header, whose bytes 4-7
// give the table length, then the loop reads the rest. With capacity 1200 and length 120 the reads
// are 54, 54 and 12 bytes.
bool uReadDeviceSummaryTable(DeviceInterfaceWrapper *wrapper, uint8_t *buffer, uint32_t capacity,
                             uint32_t *tableLength) {
  // The buffer is zeroed so every byte past the table's end reads as 0.
  std::memset(buffer, 0, capacity);
  const uint32_t first = capacity < kFirmwareFlashReadMaxBytes ? capacity : kFirmwareFlashReadMaxBytes;
  if (!uReadFirmwareFlash(wrapper, kFirmwareTableFlashAddress, buffer, first)) {
    uDebugLogLine(1, "Firmware update failed due to error reading summary table.");
    return false;
  }
  const uint32_t length = readLe32(buffer + 4);
  uDebugLogLine(1, "Firmware update: device table length = %d", static_cast<int>(length));
  // Checked before the loop, so later reads never write past the buffer.
  if (length > capacity) {
    uDebugLogLine(1, "Firmware update failed due to bad summary table length");
    return false;
  }
  for (uint32_t done = first; done < length;) {
    const uint32_t count = length - done < kFirmwareFlashReadMaxBytes ? length - done : kFirmwareFlashReadMaxBytes;
    if (!uReadFirmwareFlash(wrapper, kFirmwareTableFlashAddress + done, buffer + done, count)) {
      uDebugLogLine(1, "Firmware update failed due to error reading summary table.");
      return false;
    }
    done += count;
  }
  // The first read may have brought bytes beyond the table: they are not entries of it.
  if (length < first) std::memset(buffer + length, 0, first - length);
  uDebugLogLine(2, "Firmware update, device summary table: ");
  // The table is logged as one hex dump at level 2, a piece per byte.
  for (uint32_t i = 0; i < length; ++i) uDebugLogPiece(2, "%02x", buffer[i]);
  *tableLength = length;
  return true;
}
