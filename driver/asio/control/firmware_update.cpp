// The update procedure from start to end.
#include "control/firmware_update.h"

#include <atomic>
#include <cstring>

#include "control/device_messages.h"
#include "control/firmware_update_stamp.h"
#include "control/status_monitor.h"
#include "diagnostics/debug_log.h"

namespace {

std::atomic<DWORD> gBootSwitchWaitMs{FirmwareUpdateTimings{}.bootSwitchWaitMs};
std::atomic<DWORD> gRestartWaitMs{FirmwareUpdateTimings{}.restartWaitMs};
std::atomic<DWORD> gStampRefreshMs{FirmwareUpdateTimings{}.stampRefreshMs};

// How the procedure ended: before anything reached the mixer's flash path, or after it was told to
// start its boot loader (then the update is marked finished and the mixer gets its restart time).
enum class Reached { beforeBootLoader, bootLoader };

// Writes every section of the image's table, from section 0 on, as far as the first failure.
bool writeSections(DeviceInterfaceWrapper *wrapper, const uint8_t *payload, uint32_t imageSize, bool forceAll,
                   const uint8_t *deviceTable, FirmwareProgressCallback callback) {
  const uint32_t tableSize = readLe32(payload + 4);
  FirmwareProgress progress{imageSize, 0, callback};
  bool deviceTableNull = false;
  const uint8_t *section = payload;
  for (uint32_t i = 0; i < tableSize / kFirmwareTableEntryBytes; ++i) {
    uDebugLogLine(2, "Firmware update: evaluating section idx %d", static_cast<int>(i));
    const FirmwareSectionEntry entry = uReadFirmwareSectionEntry(payload, i);
    if (entry.address == 0) {
      uDebugLogLine(2, "Firmware update: encountered null, so breaking out");
      break;
    }
    uRefreshFirmwareUpdateStamp(wrapper);
    if (!deviceTableNull && (i >= kFirmwareDeviceTableEntries || uReadFirmwareSectionEntry(deviceTable, i).address == 0)) {
      deviceTableNull = true;
      uDebugLogLine(2, "Firmware update: encountered device summary null at section idx %d", static_cast<int>(i));
    }
    if (!WriteFlashIfNecessary(wrapper, i, forceAll, payload, section, deviceTable, deviceTableNull, progress)) {
      uDebugLogLine(2, "Firmware update: failed to write flash at section idx %d", static_cast<int>(i));
      return false;
    }
    section += entry.length;
  }
  return true;
}

// After the restart: a mixer that says it still runs its boot loader did not start the new
// firmware (a block that never reached the flash, whose write the mixer does not acknowledge, is
// found by the mixer's own check of the flash). A mixer that does not answer is not judged.
bool stayedInBootLoader(DeviceInterfaceWrapper *wrapper) {
  int32_t isBoot = 0;
  if (QZ17_is_boot_device(wrapper, &isBoot) != kQzOk || isBoot == 0) return false;
  uDebugLogLine(1, "Firmware update failed, the mixer stayed in its boot loader after restarting");
  return true;
}

// Steps after validation up to the end of writing; *reached says how far it came.
bool runUpdate(DeviceInterfaceWrapper *wrapper, const uint8_t *image, uint32_t size, FirmwareProgressCallback progress,
               Reached *reached) {
  uint32_t headerSize = 0, payloadSize = 0;
  if (!uValidateFirmwareImage(image, size, &headerSize, &payloadSize)) return false;
  int32_t isBoot = 0;
  if (QZ17_is_boot_device(wrapper, &isBoot) != kQzOk) {
    uDebugLogLine(1, "Firmware update failed while checking if boot device");
    return false;
  }
  const bool forceAll = isBoot != 0;
  if (forceAll) {
    uDebugLogLine(2, "Firmware update: already boot device; so proceeding...");
  } else {
    if (!SendDeviceValue(wrapper, kDevMsgBootDevice, kDevMsgSet, 1, nullptr)) {
      uDebugLogLine(1, "Firmware update failed while switching to boot device mode");
      return false;
    }
    uDebugLogLine(2, "Firmware update: successfully switched to boot device");
  }
  // From here the mixer may be in its boot loader: the end is always marked.
  *reached = Reached::bootLoader;
  if (!forceAll) uSleepKeepingFirmwareUpdateStamp(wrapper, gBootSwitchWaitMs.load(), gStampRefreshMs.load());

  // Zero-filled, so that entries the mixer does not have read as absent.
  uint8_t deviceTable[kFirmwareDeviceTableBytes] = {};
  if (!forceAll) {
    uint32_t tableLength = 0;
    if (!uReadDeviceSummaryTable(wrapper, deviceTable, sizeof deviceTable, &tableLength)) return false;
  }
  return writeSections(wrapper, image + headerSize, size, forceAll, deviceTable, progress);
}

}  // namespace

FirmwareUpdateTimings uGetFirmwareUpdateTimings() {
  FirmwareUpdateTimings t;
  t.bootSwitchWaitMs = gBootSwitchWaitMs.load();
  t.restartWaitMs = gRestartWaitMs.load();
  t.stampRefreshMs = gStampRefreshMs.load();
  return t;
}

void uSetFirmwareUpdateTimings(const FirmwareUpdateTimings &timings) {
  gBootSwitchWaitMs.store(timings.bootSwitchWaitMs);
  gRestartWaitMs.store(timings.restartWaitMs);
  gStampRefreshMs.store(timings.stampRefreshMs == 0 ? 1 : timings.stampRefreshMs);
}

bool uUpdateFirmware(DeviceInterfaceWrapper *wrapper, const uint8_t *image, uint32_t size,
                     FirmwareProgressCallback progress) {
  AsioInfo *info = uGetAsioInfo(wrapper);
  if (info == nullptr) {
    uDebugLogLine(1, "Firmware update failed, can't retrieve ASIO info ptr");
    return false;
  }
  const DWORD stampSeen = asioinfo::readWord(info, offsetof(AsioInfo, lastFirmwareUpdate));
  if (!uClaimFirmwareUpdateStamp(info, GetTickCount())) {
    uDebugLogLine(1, "Firmware update failed, separate update was too recently in progress");
    return false;
  }
  uDebugLogLine(2, "Starting firmware update; time of most recent firmware update = %d", static_cast<int>(stampSeen));
  uSetFirmwareUpdateInProgress(true);

  Reached reached = Reached::beforeBootLoader;
  bool result = runUpdate(wrapper, image, size, progress, &reached);
  if (reached == Reached::bootLoader) {
    // The stamp stays until the mixer has restarted: another update or another process's monitor
    // must not reach the mixer before then.
    if (!SendDeviceValue(wrapper, kDevMsgFirmwareUpdateDone, kDevMsgSet, 0, nullptr)) {
      uDebugLogLine(1, "Firmware update failed while marking as finished");
      result = false;
    } else {
      uDebugLogLine(1, "Firmware update, successfully marked as finished");
    }
    uSleepKeepingFirmwareUpdateStamp(wrapper, gRestartWaitMs.load(), gStampRefreshMs.load());
    if (result && stayedInBootLoader(wrapper)) result = false;
    if (result && progress != nullptr) {
      unsigned char done = 100;
      progress(&done);
    }
  }
  uClearFirmwareUpdateStamp(wrapper);
  uSetFirmwareUpdateInProgress(false);
  return result;
}
