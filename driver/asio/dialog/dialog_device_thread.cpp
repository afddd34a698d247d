// The device thread's passes and the three callbacks.
#include "dialog/dialog_device_thread.h"

#include "asio/device_wrapper.h"
#include "control/hidi_packet.h"
#include "control/hidi_packet_reader.h"
#include "control/status_monitor.h"
#include "diagnostics/debug_log.h"
#include "dialog/setup_dialog.h"
#include "dialog/setup_dialog_state.h"
#include "vorflux/asio_info_access.h"

namespace {

// The minimum gap between two polls; pass() polls only once more than this has gone by.
constexpr DWORD kPollPeriodMs = 1000;
constexpr DWORD kPassSleepMs = 400;
// All controls are asked for again once this long has gone since the last request with no control
// change in between, because each change zeroes requestTime.
constexpr DWORD kRequestRepeatMs = 2000;
// Data that has arrived is painted once at least this long has passed since it first came.
constexpr DWORD kDataRepaintMs = 200;
// A nonzero other-port tick younger than this counts as recent; so does a firmware-update tick
// younger than kUpdateRecentMs.
constexpr DWORD kOtherPortRecentMs = 120000;
constexpr DWORD kUpdateRecentMs = 10000;
// Waits after the loader is first seen and after it is left; the handle is closed during each of
// them.
constexpr DWORD kBootFirstWaitMs = 5000;
constexpr DWORD kBootLeftWaitMs = 3000;
constexpr DWORD kFailedUpdatePauseMs = 1000;
constexpr uint8_t kControlPointSysEx = 0x52;

// Held while the instance is read or changed and while the dialog is reached through it.
class InstanceLock {
 public:
  // A critical section can be entered again by the thread that already holds it, so nested locks
  // on one thread do not block.
  InstanceLock() { EnterCriticalSection(section()); }
  ~InstanceLock() { LeaveCriticalSection(section()); }
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

 private:
  static CRITICAL_SECTION *section() {
    // Built on first use and never deleted, so the lock outlives every caller; a local static is
    // initialised only once, even with several threads.
    static struct Section {
      Section() { InitializeCriticalSection(&cs); }
      CRITICAL_SECTION cs;
    } lock;
    return &lock.cs;
  }
};

AAsioSetupDialog *gInstance = nullptr;

AAsioSetupDialog *instance() {
  InstanceLock guard;
  return gInstance;
}

void setInstance(AAsioSetupDialog *dialog) {
  InstanceLock guard;
  gInstance = dialog;
}

// The dialog's device handle, opened for it when it has none; null once the dialog is detached.
// Opening and closing take the wrapper table lock, which the monitor thread holds while it calls
// the callbacks (which take the instance lock): they happen outside the instance lock.
void *dialogDevice() {
  {
    // The instance is checked under the lock, and the lock is released before the open.
    InstanceLock guard;
    if (gInstance == nullptr) return nullptr;
    if (void *device = gInstance->deviceHandle()) return device;
  }
  void *opened = uQzOpenForDialog();
  if (opened == nullptr) return nullptr;
  void *inUse = nullptr;
  {
    InstanceLock guard;
    // The dialog keeps whichever handle it stored first. If another handle was adopted meanwhile,
    // or the dialog has been detached, inUse differs from opened: the new handle is closed and the
    // other handle, or null, is returned.
    if (gInstance != nullptr) inUse = gInstance->adoptDeviceHandle(opened);
  }
  if (inUse != opened) QZ17_close(opened);
  return inUse;
}

// Sleeps, but returns early once the dialog asks the thread to stop.
void pause(DWORD milliseconds) {
  // Tick differences are unsigned, so the wait still measures correctly across a GetTickCount
  // wrap; stop is checked every 10 ms.
  const DWORD start = GetTickCount();
  while (!gDialogState.stop.load() && GetTickCount() - start < milliseconds) Sleep(10);
}

// Acquire and release order these tick reads and writes of the LONG fields at the given offset of
// the ASIO info.
uint32_t readTick(AsioInfo *info, size_t offset) {
  return static_cast<uint32_t>(ReadAcquire(asioinfo::at<LONG>(info, offset)));
}

void writeTick(AsioInfo *info, size_t offset, uint32_t value) {
  WriteRelease(asioinfo::at<LONG>(info, offset), static_cast<LONG>(value));
}

struct DeviceThread {
  // Obtained from dialogDevice() on the first pass that finds a handle; the dialog owns it.
  void *device = nullptr;
  // Set once a request for all controls has gone out; cleared on disconnect and after an update,
  // so the next connected pass asks again.
  bool requested = false;
  // True while the previous poll found the mixer in its loader.
  bool bootSeen = false;
  uint32_t lastPoll = 0;

  // One once-a-second look at the mixer; false when the rest of this pass is to be skipped.
  bool poll() {
    // Counts from 0 to kSearchingSteps - 1 and wraps, once per poll.
    gDialogState.searchingStep = (gDialogState.searchingStep.load() + 1) % kSearchingSteps;
    // Decided before it is published: the boot-mode question to a mixer that has gone can take
    // its retries, and the dialog must not show itself connected (nor take clicks) meanwhile.
    int32_t isBoot = 0;
    const bool connected = !uIsMonitorDeviceNotOpen() && QZ17_is_boot_device(device, &isBoot) == kQzOk;
    gDialogState.connected = connected;
    if (!connected) {
      // Reset so that the mixer is asked for all its controls as soon as it is back.
      requested = false;
      return true;
    }
    auto *wrapper = static_cast<DeviceInterfaceWrapper *>(device);
    const uint32_t now = GetTickCount();
    AsioInfo *info = uGetAsioInfo(wrapper);
    bool otherPortRecent = false;
    bool updateRecent = true;
    if (info != nullptr) {
      const uint32_t otherPort = readTick(info, offsetof(AsioInfo, lastotherportcontrolstatus));
      const uint32_t lastUpdate = readTick(info, offsetof(AsioInfo, lastFirmwareUpdate));
      uDebugLogLine(2, "asioinfo lastotherportcontrolstatus: %d, last fwup: %d", static_cast<int>(otherPort),
                    static_cast<int>(lastUpdate));
      // Zero means no tick was written. Example: with now at 500000 and a tick of 450000 the
      // difference is 50000, under 120000, so the other port counts as recent.
      otherPortRecent = otherPort != 0 && now - otherPort < kOtherPortRecentMs;
      updateRecent = now - lastUpdate < kUpdateRecentMs;
    }
    if (isBoot == 0) {
      // When the mixer leaves the loader, the handle is closed and the thread waits before it
      // queries the ports.
      if (bootSeen) {
        uCloseDeviceHandle(wrapper);
        pause(kBootLeftWaitMs);
      }
      bootSeen = false;
      UsbPortStatus ports = {0, 0};
      QZ17_get_usb_port_status(device, &ports);
      gDialogState.port = ports.port;
      gDialogState.otherPort = ports.otherPort;
    } else if (!bootSeen) {
      // The loader may just be on its way back to the firmware: give it time first.
      const uint32_t otherPort = info != nullptr ? readTick(info, offsetof(AsioInfo, lastotherportcontrolstatus)) : 0;
      const uint32_t lastUpdate = info != nullptr ? readTick(info, offsetof(AsioInfo, lastFirmwareUpdate)) : 0;
      bootSeen = true;
      // Both ticks are read before the handle closes. If the info fetched after the wait reads
      // zero for the other-port tick, both saved ticks are written back.
      uCloseDeviceHandle(wrapper);
      pause(kBootFirstWaitMs);
      AsioInfo *again = uGetAsioInfo(wrapper);
      if (again != nullptr && readTick(again, offsetof(AsioInfo, lastotherportcontrolstatus)) == 0) {
        writeTick(again, offsetof(AsioInfo, lastotherportcontrolstatus), otherPort);
        writeTick(again, offsetof(AsioInfo, lastFirmwareUpdate), lastUpdate);
      }
      // A false return makes the thread start the next pass at once, without the usual sleep.
      return false;
    } else if (info != nullptr && !otherPortRecent && !updateRecent) {
      // A mixer left in its loader is updated again.
      gDialogState.updateRunning = true;
    }
    if (info != nullptr) {
      VersionRecord deviceVersion = {0, 0, 0, 0};
      VersionRecord embeddedVersion = {0, 0, 0, 0};
      // deviceMajor and deviceMinor keep their last values when the version cannot be read.
      if (QZ17_get_firmware_version(device, &deviceVersion) == kQzOk) {
        gDialogState.deviceMajor = deviceVersion.major;
        gDialogState.deviceMinor = deviceVersion.minor;
      }
      QZ17_get_firmware_embedded_version(device, &embeddedVersion);
      gDialogState.embeddedMajor = embeddedVersion.major;
      gDialogState.embeddedMinor = embeddedVersion.minor;
      // Versions compare as major * 100 + minor: 1.5 is 105 and 1.12 is 112, so a device at 1.5
      // against embedded 1.12 counts as having new firmware.
      const int deviceNumber = gDialogState.deviceMajor.load() * 100 + gDialogState.deviceMinor.load();
      const int embeddedNumber = embeddedVersion.major * 100 + embeddedVersion.minor;
      // A mixer in its loader with no recent other-port activity also counts as having new
      // firmware.
      gDialogState.newFirmware = (isBoot != 0 && !otherPortRecent) || deviceNumber < embeddedNumber;
    }
    return true;
  }

  void runUpdate() {
    // Blocks until the update ends; progress arrives through the progress callback in the
    // meantime.
    const bool ok = QZ17_set_update_firmware_from_embedded(device, uSetupDialogFirmwareProgressCallback) == kQzOk;
    gDialogState.updateRunning = false;
    if (!ok) pause(kFailedUpdatePauseMs);
    // Cleared so that the controls are asked for again after the update.
    requested = false;
    uRequestMonitorReopen();
  }

  // One pass; false when the pass ended early and the next one follows at once.
  bool pass() {
    if (device == nullptr) {
      // The callbacks are registered once, on the pass that first gets a handle.
      device = dialogDevice();
      if (device != nullptr) {
        QZ17_set_hidimsg_callback(device, uSetupDialogHidiMessageCallback);
        QZ17_set_usb_port_status_callback(device, uSetupDialogPortStatusCallback);
      }
    }
    bool polled = false;
    const uint32_t now = GetTickCount();
    // The difference is unsigned, so a GetTickCount wrap still gives the elapsed time.
    if (now - lastPoll > kPollPeriodMs) {
      lastPoll = now;
      polled = true;
      if (!poll()) return false;
    }
    bool requestedNow = false;
    const uint32_t requestTime = gDialogState.requestTime.load();
    // Each control change zeroes requestTime, so repeats happen only while no control change has
    // come back within kRequestRepeatMs.
    if (gDialogState.connected.load() &&
        (!requested || (requestTime != 0 && GetTickCount() - requestTime > kRequestRepeatMs))) {
      uDebugLogLine(2, "Requesting all controls");
      if (QZ17_get_all_controls(device) == kQzOk) {
        requested = true;
        gDialogState.requestTime = GetTickCount();
      } else {
        uDebugLogLine(1, "Failed to request all controls");
      }
      // Set even when the request failed, so that this pass still repaints.
      requestedNow = true;
    }
    bool repaint = false;
    const uint32_t tick = GetTickCount();
    const uint32_t sinceData = tick - gDialogState.dataReceivedTime.load();
    // The smaller of the difference and its negation is the distance between the two ticks in
    // either direction. If the callback stamps a time just after tick was read, sinceData is near
    // 2^32, say 4294967280; 0u - sinceData then gives 16, which triggers no repaint.
    if (gDialogState.dataReceived.load() && std::min(sinceData, 0u - sinceData) > kDataRepaintMs) {
      gDialogState.dataReceived = false;
      gDialogState.dataReceivedTime = tick;
      repaint = true;
    } else {
      // Without fresh data, the dialog repaints after a poll or a request, and on every pass while
      // it is disconnected or an update is to run.
      repaint = polled || requestedNow || !gDialogState.connected.load() || gDialogState.updateRunning.load();
    }
    if (repaint) {
      uRepaintSetupDialog();
      // updateRunning always makes repaint true, so the dialog is asked to show the update before
      // runUpdate blocks.
      if (gDialogState.updateRunning.load() && device != nullptr) runUpdate();
    }
    pause(kPassSleepMs);
    return true;
  }
};

// Stores a control change as the dialog shows it, and in the slider it moves.
void storeControlChange(int number, int value) {
  // Values pass through unchanged except for the numbers below: some are capped at 127, some are
  // snapped to steps, and seven also set a slider's value by its index.
  int stored = value;
  int slider = -1;
  switch (number) {
    case 22: slider = 4; break;
    case 25: slider = 5; break;
    case 38: slider = 3; break;
    case 42: slider = 1; stored = std::min(value, 127); break;
    case 43: slider = 2; stored = std::min(value, 127); break;
    case 49: slider = 7; stored = std::min(value, 127); break;
    case 55: slider = 6; stored = std::min(value, 127); break;
    // Snapped to 0 or 64, with 64 as the threshold.
    case 39: stored = value < 64 ? 0 : 64; break;
    case 40:
    // Four steps: 31 becomes 0, 70 becomes 64, and 96 stays 96.
    case 41: stored = value < 32 ? 0 : value < 64 ? 32 : value < 96 ? 64 : 96; break;
    case 46:
    case 47:
    // Two states: values under 64 give 0, and all others give 127.
    case 48: stored = value < 64 ? 0 : 127; break;
    default: break;
  }
  uSetDialogControlValue(number, stored);
  if (slider >= 0) gDialogSliders[slider].value = stored;
}

}  // namespace

DWORD WINAPI uSetupDialogDeviceThreadProc(LPVOID dialog) {
  // The instance is set before the first pass, so dialogDevice() and the callbacks can find the
  // dialog.
  setInstance(static_cast<AAsioSetupDialog *>(dialog));
  DeviceThread thread;
  while (!gDialogState.stop.load()) {
    thread.pass();
  }
  // The callbacks are unregistered before the instance is cleared; the handle is left to the
  // dialog, which owns it.
  if (thread.device != nullptr) {
    QZ17_set_hidimsg_callback(thread.device, nullptr);
    QZ17_set_usb_port_status_callback(thread.device, nullptr);
  }
  InstanceLock guard;
  // Cleared only if it still points to this dialog, so a newer dialog's instance is left in place.
  if (gInstance == dialog) gInstance = nullptr;
  return 0;
}

void uDetachSetupDialog(AAsioSetupDialog *dialog) {
  InstanceLock guard;
  if (gInstance == dialog) gInstance = nullptr;
}

void uRepaintSetupDialog() {
  InstanceLock guard;
  // Invalidate only marks the window for painting; the paint itself runs later on the dialog's own
  // thread.
  if (gInstance != nullptr) gInstance->Invalidate(TRUE);
}

void uSetupDialogHidiMessageCallback(unsigned char *hidiSlot) {
  if (instance() == nullptr || hidiSlot == nullptr) return;
  // Kept for the life of the process; only the monitor thread calls this callback.
  static HidiPacketReader reader;
  // The reader walks the packet in place, one MIDI message per loop.
  reader.attach(reinterpret_cast<HidiPacket *>(hidiSlot));
  bool data = false;
  for (uint8_t status = reader.peekStatus(); status != kMidiNoStatus; status = reader.peekStatus()) {
    int32_t first = 0, second = 0;
    if (status == kMidiControlChange) {
      // A parse error ends the walk for this packet; messages read before it still count.
      if (reader.readControlChange(&first, &second) != 0) {
        uDebugLogLine(1, "Unexpected error parsing control change");
        break;
      }
      storeControlChange(first, second);
      // A control change answers the request, so zeroing requestTime stops its repeats.
      gDialogState.requestTime = 0;
      data = true;
    } else if (status == kMidiNoteOn || status == kMidiNoteOff) {
      // Note values are read only to move past them and are not stored, but they still mark data
      // as received.
      if ((status == kMidiNoteOn ? reader.readNoteOn(&first) : reader.readNoteOff(&first)) != 0) {
        uDebugLogLine(1, status == kMidiNoteOn ? "Unexpected error parsing note on" : "Unexpected error parsing note off");
        break;
      }
      data = true;
    } else if (status == kMidiSysExStart) {
      if (reader.readSysEx(&first, &second) != 0) {
        uDebugLogLine(1, "Unexpected error parsing sysex");
        break;
      }
      if (first == kControlPointSysEx) {
        // Only bit 0 of the second byte is kept.
        gDialogState.controlPoint = static_cast<uint8_t>(second & 1);
        uDebugLogLine(2, "Current control point: %d", second & 1);
        data = true;
      } else {
        uDebugLogLine(2, "Unknown sysex cmd: %02x, %02x", first, second);
      }
    } else {
      // Unknown status bytes are skipped one at a time until the reader reports no status.
      reader.skipByte();
    }
  }
  if (data) {
    // The time is stamped only when data goes from none to some, so the 200 ms delay counts from
    // the first unpainted message.
    if (!gDialogState.dataReceived.load()) gDialogState.dataReceivedTime = GetTickCount();
    gDialogState.dataReceived = true;
  }
}

void uSetupDialogPortStatusCallback(UsbPortStatus *status) {
  if (status == nullptr) return;
  void *device = nullptr;
  {
    InstanceLock guard;
    if (gInstance == nullptr) return;
    gDialogState.port = status->port;
    gDialogState.otherPort = status->otherPort;
    gInstance->Invalidate(TRUE);
    device = gInstance->deviceHandle();
  }
  if (gDialogState.controlPoint.load() != kNoControlPoint && device != nullptr) {
    uGetAsioInfo(static_cast<DeviceInterfaceWrapper *>(device));
  }
}

void uSetupDialogFirmwareProgressCallback(unsigned char *percent) {
  if (percent == nullptr || instance() == nullptr) return;
  // Repaints only when the percentage changes: a repeated 42 returns here.
  if (gDialogState.progress.load() == *percent) return;
  gDialogState.progress = *percent;
  uRepaintSetupDialog();
}
