/*
 * Reads, claims, refreshes and clears the update stamp, comparing tick counts with unsigned
 * wrap-around arithmetic. A new update claims the stamp once by compare-and-exchange. It then
 * refreshes the stamp through the wrapper's current record at each step and during its waits, and
 * clears it at the end.
 */
#include "control/firmware_update_stamp.h"

#include "vorflux/asio_info_access.h"

namespace {

constexpr size_t kStampOffset = offsetof(AsioInfo, lastFirmwareUpdate);

// 0 means "no update", so a running update never stores it (the tick count passes 0 once in 49 days).
DWORD stampFor(DWORD now) { return now == 0 ? 1 : now; }

DWORD readStamp(const AsioInfo *info) { return asioinfo::readWord(info, kStampOffset); }

}  // namespace

bool uFirmwareUpdateStampBlocks(const AsioInfo *info, DWORD now) {
  const DWORD stamp = readStamp(info);
  // A stamp ahead of now blocks. Otherwise its age decides: a stamp of 5000 at now 12000 is 7000
  // old, under 10000, so it blocks.
  return now < stamp || now - stamp < kFirmwareUpdateStampLifeMs;
}

bool uClaimFirmwareUpdateStamp(AsioInfo *info, DWORD now) {
  const DWORD seen = readStamp(info);
  if (now < seen || now - seen < kFirmwareUpdateStampLifeMs) return false;
  // The word lies at an odd offset but within one cache line, so the exchange is atomic.
  volatile LONG *word = asioinfo::at<LONG>(info, kStampOffset);
  // The exchange succeeds only if the word still holds the value tested above. It stores
  // stampFor(now), never 0.
  return InterlockedCompareExchange(word, static_cast<LONG>(stampFor(now)), static_cast<LONG>(seen)) ==
         static_cast<LONG>(seen);
}

void uRefreshFirmwareUpdateStamp(DeviceInterfaceWrapper *wrapper) {
  // Does nothing while the wrapper has no record.
  if (AsioInfo *info = uGetAsioInfo(wrapper)) asioinfo::writeWord(info, kStampOffset, stampFor(GetTickCount()));
}

void uClearFirmwareUpdateStamp(DeviceInterfaceWrapper *wrapper) {
  if (AsioInfo *info = uGetAsioInfo(wrapper)) asioinfo::writeWord(info, kStampOffset, 0);
}

void uSleepKeepingFirmwareUpdateStamp(DeviceInterfaceWrapper *wrapper, DWORD milliseconds, DWORD refreshMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    uRefreshFirmwareUpdateStamp(wrapper);
    // The unsigned difference stays correct across the tick counter's wrap.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= milliseconds) return;
    const DWORD left = milliseconds - elapsed;
    // Sleeps the shorter of the time left and refreshMs. The stamp is refreshed once more before
    // returning, so it is fresh when the wait ends.
    Sleep(left < refreshMs ? left : refreshMs);
  }
}

bool uFirmwareUpdateRunsOnDevice(DeviceInterfaceWrapper *wrapper) {
  if (wrapper == nullptr) return false;
  const AsioInfo *info = wrapper->asioInfo.load();
  if (info == nullptr) return false;
  const DWORD stamp = readStamp(info);
  // Unlike uFirmwareUpdateStampBlocks, a stamp of 0 means no update here. A stamp ahead of now
  // gives a huge unsigned age and does not count.
  return stamp != 0 && GetTickCount() - stamp < kFirmwareUpdateStampLifeMs;
}
