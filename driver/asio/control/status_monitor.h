// The status monitor thread, one per process while registered wrappers exist: started by the
// first registration, ended when the last one is deleted, when its id is replaced, or when the
// DLL shuts down. It keeps a device handle of its own open, delivers incoming HIDI packets, port,
// MIDI channel and beat clock changes to the handles' callbacks (it is their only caller), keeps
// the driver's block length in step with the preference, restarts streaming after a sleep,
// flushes the HIDI output queue and applies the diagnostic marker files once per process.
#pragma once

#include <windows.h>

#include <cstdint>

// The thread's procedure (CreateThread, no argument). Returns 0.
DWORD WINAPI uMonitorDriverStatusThreadProc(LPVOID parameter);

// The monitor-ready flag: set after each complete pass, cleared when the thread ends. Wrapper
// creation waits for it.
bool uIsMonitorReady();

// Process-wide flags shared with the settings dialog, the firmware update and the streaming thread.
// The monitor has no open device handle.
bool uIsMonitorDeviceNotOpen();
// Asks the monitor to close and re-open its device handle (after a firmware update).
void uRequestMonitorReopen();
// While set, the monitor stays away from the device and calls no callbacks.
void uSetFirmwareUpdateInProgress(bool inProgress);
bool uIsFirmwareUpdateInProgress();
// Restarts after a lost heartbeat (a resume from sleep) so far; the streaming thread follows it.
uint32_t uGetStreamingRestartCount();

// At DLL unload, after the shutdown flag is set: waits until no monitor thread runs any more, at
// most timeoutMs. True when none runs.
bool uWaitForMonitorThreadsToEnd(DWORD timeoutMs);
