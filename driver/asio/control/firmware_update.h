// The firmware update: validates an image, switches the mixer into its boot loader, reads the
// mixer's own section table, writes through device messages only the sections whose checksum
// differs (section 0, the table, always; every section when the mixer was found in its boot
// loader), marks the update finished and waits for the mixer to restart. Runs on the caller's
// thread and takes many seconds.
//
// Guards: the time stamp in the shared record refuses a second update in any process and keeps
// other processes' status monitors away; it is kept fresh through both waits and follows the mixer
// to its new record when it re-enumerates. The process-wide in-progress flag keeps this process's
// status monitor away.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "asio/device_wrapper.h"
#include "control/control_api.h"
#include "control/firmware_image.h"

// The update's two long waits. Users always get the defaults; the tests' in-process builds (and
// their child processes, from an argument) shorten them with uSetFirmwareUpdateTimings, which is
// not exported from the module.
struct FirmwareUpdateTimings {
  DWORD bootSwitchWaitMs = 3000;  // after asking the mixer to start its boot loader
  DWORD restartWaitMs = 8000;     // after marking the update finished, while the mixer restarts
  DWORD stampRefreshMs = 25;      // how often the stamp is refreshed during those waits
};
FirmwareUpdateTimings uGetFirmwareUpdateTimings();
void uSetFirmwareUpdateTimings(const FirmwareUpdateTimings &timings);

// True on success: every section written, the update marked finished, and the mixer, asked after
// its restart, no longer in its boot loader. progress may be null; it is called on this thread
// with values below 100 and, only after a successful update, finally with 100.
bool uUpdateFirmware(DeviceInterfaceWrapper *wrapper, const uint8_t *image, uint32_t size,
                     FirmwareProgressCallback progress);

// Reads the mixer's section table from flash (0x4000, 54 bytes a request) into buffer; *tableLength
// receives its length (entry 0's length field). The buffer is zero-filled past that length, so
// that entries the mixer's table does not have read as absent. False when a read fails or the
// table does not fit capacity.
bool uReadDeviceSummaryTable(DeviceInterfaceWrapper *wrapper, uint8_t *buffer, uint32_t capacity,
                             uint32_t *tableLength);

// Progress of one update: bytes accounted for so far, reported as a percentage of the image size.
struct FirmwareProgress {
  uint32_t imageSize;
  uint32_t count;
  FirmwareProgressCallback callback;
};
void uReportFirmwareProgress(FirmwareProgress &progress, uint32_t addedBytes);

// Brings section `index` (image table entry imageTable[index], its bytes at sectionData) up to
// date: written in 32-byte blocks unless it is not section 0, forceAll is clear, the device
// table is not null and the device's checksum for the section equals the image's. Blocks the mixer
// does not acknowledge (after the last one at an address ending in 0xE0) are read back and
// compared. True on success.
bool WriteFlashIfNecessary(DeviceInterfaceWrapper *wrapper, uint32_t index, bool forceAll, const uint8_t *imageTable,
                           const uint8_t *sectionData, const uint8_t *deviceTable, bool deviceTableNull,
                           FirmwareProgress &progress);
