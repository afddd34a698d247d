// The status monitor thread: start, one pass after another, end.
#include "control/status_monitor.h"

#include <atomic>
#include <cstdio>

#include "asio/asio_block_frames.h"
#include "asio/device_wrapper.h"
#include "asio/dll_app.h"
#include "asio/settings_key.h"
#include "asio/streaming_restart_count.h"
#include "control/buffer_setting.h"
#include "control/control_api.h"
#include "control/firmware_update_stamp.h"
#include "control/hidi_input.h"
#include "control/hidi_output_queue.h"
#include "diagnostics/debug_log.h"
#include "diagnostics/marker_files.h"
#include "vorflux/asio_info_access.h"

namespace {

constexpr DWORD kHeartbeatTimeoutMs = 5000;
constexpr DWORD kIdleWaitMs = 1;
constexpr DWORD kMissingPartsSleepMs = 1000;
constexpr DWORD kRecordLostSleepMs = 100;
constexpr DWORD kEndPollMs = 5;
constexpr double kMonitorSampleRate = kSampleRate;  // the wire format's one rate

std::atomic<bool> gMonitorReady{false};
std::atomic<bool> gDeviceNotOpen{true};
std::atomic<bool> gReopenRequested{false};
std::atomic<bool> gFirmwareUpdateInProgress{false};
std::atomic<bool> gMarkerFilesRead{false};
// Monitor threads still inside their procedure; the DLL waits for 0 before it goes.
std::atomic<int> gRunningMonitors{0};

struct MonitorState {
  DWORD ownThreadId = 0;
  DeviceInterfaceWrapper *wrapper = nullptr;   // the thread's own unregistered wrapper
  DeviceInterfaceWrapper *previousWrapper = nullptr;
  HANDLE midiEvent = nullptr;
  DWORD lastHeartbeat = 0;
  uint32_t hidiHandled = 0;
  uint32_t portChangeCount = 0;
  bool portBytes[kUsbPortCount] = {false, false};
  DWORD bufferMillisecs = 0;
  DWORD sampleRate = 0;
  DWORD blockSamples = 0;
  // This thread has told the device the buffer length since it opened its handle.
  bool bufferLengthSent = false;
  MidiChannels channelsDelivered = {-1, -1};
  MidiBeatClock beatClockDelivered = {0, 0};
};

bool shouldEnd(const MonitorState &state) {
  return uGetMonitorThreadId() != state.ownThreadId || ADllApp::isShuttingDown() ||
         uGetDeviceInterfaceWrapperCount() == 0;
}

// The long pauses of a pass end early when the thread is to end, so that closing the last handle
// or unloading the DLL does not wait for them.
void pause(const MonitorState &state, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  while (!shouldEnd(state)) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= milliseconds) return;
    Sleep(milliseconds - elapsed < kEndPollMs ? milliseconds - elapsed : kEndPollMs);
  }
}

MidiBeatClock readBeatClock() {
  return MidiBeatClock{uReadBeatClockPassThroughSend() ? 1 : 0, uReadBeatClockPassThroughReceive() ? 1 : 0};
}

DWORD blockSamplesFor(DWORD millisecs) {
  return static_cast<DWORD>(uAsioBlockFramesForMillisecs(static_cast<int32_t>(millisecs), kMonitorSampleRate));
}

// ---- calling every callback of one kind, table lock held, in table order ----

void callPortStatus(DeviceInterfaceWrapper *wrapper, void *status) {
  if (UsbPortStatusCallback f = wrapper->usbPortStatusCallback.load()) f(static_cast<UsbPortStatus *>(status));
}
void callMidiChannels(DeviceInterfaceWrapper *wrapper, void *channels) {
  if (MidiChannelCallback f = wrapper->midiChannelCallback.load()) f(static_cast<MidiChannels *>(channels));
}
void callBeatClock(DeviceInterfaceWrapper *wrapper, void *beatClock) {
  if (MidiBeatClockCallback f = wrapper->midiBeatClockCallback.load()) f(static_cast<MidiBeatClock *>(beatClock));
}

struct HidiDelivery {
  AsioInfo *info;
  HidiPacketRange range;
};
void callHidi(DeviceInterfaceWrapper *wrapper, void *context) {
  const auto *delivery = static_cast<HidiDelivery *>(context);
  for (uint32_t packet = delivery->range.first; packet != delivery->range.end; ++packet) {
    // Read per packet: a callback cleared by another callback stops at once.
    HidiMessageCallback f = wrapper->hidiMessageCallback.load();
    if (f == nullptr) return;
    f(asioinfo::hidiSlot(delivery->info, packet));
  }
}

void notifyPortStatus(UsbPortStatus status) { uForEachDeviceInterfaceWrapper(callPortStatus, &status); }

// ---- the device handle ----

void registerMidiEvent(MonitorState &state) {
  if (state.midiEvent != nullptr) CloseHandle(state.midiEvent);
  char name[64];
  std::snprintf(name, sizeof name, "QuilZerovantaMidiDataReady%lu", static_cast<unsigned long>(GetCurrentProcessId()));
  // Default security (the creating user): the driver takes the event from our handle, and no other
  // account needs to open it by name.
  state.midiEvent = CreateEventA(nullptr, TRUE, FALSE, name);
  if (state.midiEvent == nullptr) {
    uDebugLogLine(1, "Failed to create kernel-initiated MIDI event");
    return;
  }
  uDebugLogLine(2, "Invoking kIoCtlSetupMidiEvent");
  uint64_t handleValue = reinterpret_cast<uintptr_t>(state.midiEvent);
  if (!uWrappedDeviceIoControl(state.wrapper, kIoCtlSetupMidiEvent, &handleValue, sizeof handleValue, nullptr, 0))
    uDebugLogLine(1, "Error setting up MIDI event");
}

void dropWrapper(MonitorState &state) {
  uDeleteDeviceInterfaceWrapper(state.wrapper);
  state.wrapper = nullptr;
}

// ---- one pass; false ends it early (the next pass follows) ----

void waitForWork(MonitorState &state) {
  AsioInfo *info = state.wrapper != nullptr ? uGetAsioInfo(state.wrapper) : nullptr;
  HANDLE queueEvent = uHidiOutputQueueEvent();
  if (info == nullptr || queueEvent == nullptr || state.midiEvent == nullptr) {
    pause(state, kMissingPartsSleepMs);
    return;
  }
  if (asioinfo::hidiWriteCount(info) != state.hidiHandled || uHidiOutputQueueHasPending()) return;
  HANDLE events[2] = {state.midiEvent, queueEvent};
  WaitForMultipleObjects(2, events, FALSE, kIdleWaitMs);
  ResetEvent(state.midiEvent);
  ResetEvent(queueEvent);
}

void heartbeat(MonitorState &state) {
  const DWORD now = GetTickCount();
  if (now - state.lastHeartbeat > kHeartbeatTimeoutMs) {
    Sleep(1000);
    const DWORD ms = uReadBufferSizeMillisecs();
    QZ17_set_buffer_millisecs(state.wrapper, ms == kMaxBufferSizeMillisecs ? 47 : static_cast<int32_t>(ms + 3));
    QZ17_set_buffer_millisecs(state.wrapper, static_cast<int32_t>(ms));
    // The one count the streaming threads follow.
    uNoteStreamingRestarted();
    uDebugLogLine(1, "Restarting streaming, because heartbeat not seen for too long (usually restore from sleep).");
  }
  state.lastHeartbeat = GetTickCount();
}

// Keeps the driver's block length and the beat clock in step with the preferences. False when the
// pass is to end here.
bool followSettings(MonitorState &state) {
  const DWORD ms = uReadBufferSizeMillisecs();
  const DWORD sampleRate = static_cast<DWORD>(kMonitorSampleRate);
  const DWORD blockSamples = blockSamplesFor(ms);
  AsioInfo *info = uGetAsioInfo(state.wrapper);
  if (info == nullptr) {
    pause(state, kMissingPartsSleepMs);
    return false;
  }
  // Also once per open: the device keeps what an earlier process told it, and the preference may
  // have changed while no process watched it (the record's flag then says "sent" for a length that
  // is no longer the preference). The length in force sent again leaves a running stream alone.
  if (!asioinfo::settingsInitialized(info) || !state.bufferLengthSent) {
    state.bufferLengthSent = true;
    const int32_t result = QZ17_set_buffer_millisecs(state.wrapper, static_cast<int32_t>(ms));
    info = uGetAsioInfo(state.wrapper);
    if (info == nullptr) {
      pause(state, kMissingPartsSleepMs);
      return false;
    }
    asioinfo::setSettingsInitialized(info, result == 0);
    uDebugLogLine(1, "Initializing settings to buf msecs %d, sample rate %d, block samples %d", static_cast<int>(ms),
                  static_cast<int>(sampleRate), static_cast<int>(blockSamples));
  }
  MidiBeatClock beatClock = readBeatClock();
  if (beatClock.send != state.beatClockDelivered.send || beatClock.receive != state.beatClockDelivered.receive) {
    state.beatClockDelivered = beatClock;
    uForEachDeviceInterfaceWrapper(callBeatClock, &beatClock);
  }
  if (blockSamples != state.blockSamples || sampleRate != state.sampleRate || ms != state.bufferMillisecs) {
    asioinfo::writeWord(info, offsetof(AsioInfo, blockFrames), blockSamples);
    asioinfo::writeWord(info, offsetof(AsioInfo, sampleRate), sampleRate);
    state.blockSamples = blockSamples;
    state.sampleRate = sampleRate;
    state.bufferMillisecs = ms;
    asioinfo::setSettingsInitialized(info, false);
    uDebugLogLine(2, "Settings changed, re-looping");
    return false;
  }
  return true;
}

// False when the pass is to end here.
bool followPorts(MonitorState &state, AsioInfo *info) {
  if (asioinfo::portStatusChangeCount(info) == state.portChangeCount) return true;
  uDebugLogPiece(2, "(c)");
  bool changed = false;
  for (ULONG port = 0; port < kUsbPortCount; ++port) {
    const bool now = asioinfo::portStatus(info, port) != 0;
    changed = changed || now != state.portBytes[port];
    state.portBytes[port] = now;
  }
  if (changed) {
    UsbPortStatus status = {0, 0};
    if (QZ17_get_usb_port_status(state.wrapper, &status) == 0) notifyPortStatus(status);
  }
  info = uGetAsioInfo(state.wrapper);
  if (info == nullptr) {
    pause(state, kRecordLostSleepMs);
    return false;
  }
  state.portChangeCount = asioinfo::portStatusChangeCount(info);
  return true;
}

void followMidiChannels(MonitorState &state) {
  MidiChannels channels = {0, 0};
  if (QZ17_get_midi_channels(state.wrapper, &channels) != 0) return;
  if (channels.in == state.channelsDelivered.in && channels.out == state.channelsDelivered.out) return;
  uForEachDeviceInterfaceWrapper(callMidiChannels, &channels);
  state.channelsDelivered = channels;
}

// One pass. False when it ended before its last step (the ready flag is then left as it is).
bool runMonitorPass(MonitorState &state) {
  // An update in this process, or one that another process runs on the mixer (its stamp in the
  // record this thread already holds): stay away from the device.
  if (gFirmwareUpdateInProgress.load() || uFirmwareUpdateRunsOnDevice(state.wrapper)) {
    pause(state, 1000);
    uDebugLogLine(2, "(blocked by fw u-d)");
    return false;
  }
  heartbeat(state);
  int32_t isBoot = 0;
  const bool bootMode = QZ17_is_boot_device(state.wrapper, &isBoot) == 0 && isBoot != 0;
  // Without a mixer each I/O control spends its retries (about half a second); a thread that is to
  // end leaves between them, so that closing the last handle or unloading the DLL is not held up.
  if (shouldEnd(state)) return false;
  if (!uHidiOutputQueueEventExists()) uEnsureHidiOutputQueueEvent();
  waitForWork(state);
  if (gReopenRequested.load()) {
    dropWrapper(state);
    gReopenRequested.store(false);
  }
  bool createdNow = false;
  if (state.wrapper == nullptr) {
    state.wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
    if (state.wrapper == nullptr) {
      uDebugLogLine(2, "Failed to create device handle for driver status monitor");
    } else {
      uDebugLogLine(2, "Created device handle for driver status monitor");
      createdNow = true;
      state.bufferLengthSent = false;
      registerMidiEvent(state);
      if (shouldEnd(state)) return false;
    }
  }

  AsioInfo *info = state.wrapper != nullptr ? uGetAsioInfo(state.wrapper) : nullptr;
  bool lost = state.wrapper != nullptr && info == nullptr;
  if (lost) uDebugLogLine(1, "asioInfo is null!");
  if (info != nullptr && createdNow) {
    state.hidiHandled = asioinfo::hidiWriteCount(info);
    state.portChangeCount = asioinfo::portStatusChangeCount(info);
    for (ULONG port = 0; port < kUsbPortCount; ++port) state.portBytes[port] = asioinfo::portStatus(info, port) != 0;
  }
  if (info != nullptr && asioinfo::deviceGone(info)) lost = true;
  if (lost) {
    gDeviceNotOpen.store(true);
    uDebugLogLine(1, "Detected driver disconnect, closing monitor thread device handle");
    dropWrapper(state);
    info = nullptr;
  }
  // Published only once this pass knows: a handle whose device has gone must not show as open, not
  // even for the moment between re-creating it and finding its record missing.
  gDeviceNotOpen.store(state.wrapper == nullptr);

  if (state.wrapper != state.previousWrapper) {
    uDebugLogLine(2, "[D]");
    UsbPortStatus status = {0, 0};
    if (state.wrapper != nullptr) {
      uDebugLogLine(2, "Notifying of port status change ([re-]opened device)");
      QZ17_get_usb_port_status(state.wrapper, &status);
    }
    notifyPortStatus(status);
    state.previousWrapper = state.wrapper;
  }
  if (info == nullptr) return true;

  if (!bootMode && !followSettings(state)) return false;

  if (asioinfo::hidiWriteCount(info) != state.hidiHandled) {
    uDebugLogPiece(2, "(h)");
    HidiDelivery delivery = {info, uTakeNewHidiPackets(info, &state.hidiHandled)};
    uForEachDeviceInterfaceWrapper(callHidi, &delivery);
  }
  if (!followPorts(state, info)) return false;
  if (!bootMode) followMidiChannels(state);
  uFlushHidiOutputQueueIfPending(state.wrapper);

  info = uGetAsioInfo(state.wrapper);
  if (info == nullptr) {
    pause(state, kRecordLostSleepMs);
    return false;
  }
  if (!gMarkerFilesRead.exchange(true)) uApplyDiagnosticMarkerFiles(state.wrapper, info);
  return true;
}

}  // namespace

bool uIsMonitorReady() { return gMonitorReady.load(std::memory_order_acquire); }
bool uIsMonitorDeviceNotOpen() { return gDeviceNotOpen.load(); }
void uRequestMonitorReopen() { gReopenRequested.store(true); }
void uSetFirmwareUpdateInProgress(bool inProgress) { gFirmwareUpdateInProgress.store(inProgress); }
bool uIsFirmwareUpdateInProgress() { return gFirmwareUpdateInProgress.load(); }
uint32_t uGetStreamingRestartCount() { return uStreamingRestartCount(); }

bool uWaitForMonitorThreadsToEnd(DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (gRunningMonitors.load(std::memory_order_acquire) != 0) {
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(1);
  }
  // The last thread has left its loop and only returns now; give it the moment to leave our code.
  Sleep(2);
  return true;
}

DWORD WINAPI uMonitorDriverStatusThreadProc(LPVOID) {
  gRunningMonitors.fetch_add(1, std::memory_order_acq_rel);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  uDebugLogLine(2, "Begin ASIO event notification thread");
  MonitorState state;
  state.beatClockDelivered = readBeatClock();
  state.bufferMillisecs = uReadBufferSizeMillisecs();
  state.sampleRate = static_cast<DWORD>(kMonitorSampleRate);
  state.blockSamples = blockSamplesFor(state.bufferMillisecs);
  uCreateHidiOutputQueueLock();
  state.lastHeartbeat = GetTickCount();
  state.ownThreadId = GetCurrentThreadId();
  while (!shouldEnd(state)) {
    if (runMonitorPass(state)) gMonitorReady.store(true, std::memory_order_release);
  }
  dropWrapper(state);
  if (state.midiEvent != nullptr) CloseHandle(state.midiEvent);
  gMonitorReady.store(false, std::memory_order_release);
  uDebugLogLine(2, "End ASIO event notification thread");
  gRunningMonitors.fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}
