// The firmware-update time stamp, `lastFirmwareUpdate` in the shared status record: 0 while no
// update runs, else the tick count of the running update's last step. Every process that has the
// mixer open sees it, so it keeps two updates from overlapping and keeps the status monitors of
// other processes away from the mixer while one runs. A stamp younger than 10 s counts as a
// running update.
#pragma once

#include <windows.h>

#include "asio/device_wrapper.h"

inline constexpr DWORD kFirmwareUpdateStampLifeMs = 10000;

// True when the record's stamp says an update ran within the last 10 s, or the stamp lies ahead of
// now (both as the update's own test: a stamp of 0 also counts in the first 10 s after start-up).
bool uFirmwareUpdateStampBlocks(const AsioInfo *info, DWORD now);

// Takes the stamp for a new update: fails, with the stamp unchanged, when it blocks or when another
// update took it at the same moment (one compare-and-exchange, so of two starting together in any
// processes only one wins).
bool uClaimFirmwareUpdateStamp(AsioInfo *info, DWORD now);

// Sets the stamp of the wrapper's current record to now. The record is looked up anew each time:
// when the mixer leaves the bus and comes back (into its boot loader, or after the update), the new
// device has a new record, and the running update stamps that one as soon as it appears.
void uRefreshFirmwareUpdateStamp(DeviceInterfaceWrapper *wrapper);
void uClearFirmwareUpdateStamp(DeviceInterfaceWrapper *wrapper);

// Sleeps for milliseconds while refreshing the stamp every refreshMs, so that the guard holds for
// the whole wait, also across the mixer's restart.
void uSleepKeepingFirmwareUpdateStamp(DeviceInterfaceWrapper *wrapper, DWORD milliseconds, DWORD refreshMs);

// For the status monitor: true while the record the wrapper already holds (looked at without
// re-opening anything) carries a stamp younger than 10 s, set by an update in any process.
bool uFirmwareUpdateRunsOnDevice(DeviceInterfaceWrapper *wrapper);
