// zerovanta midi monitor: the HIDI packets the mixer sends, as the driver files them in the shared
// record, each printed with its arrival time. Wakes on a MIDI data-ready event of its own.
#include <csignal>
#include <cstdio>

#include <atomic>
#include <chrono>

#include "commands.h"
#include "control/device_messages.h"

namespace zerovanta {
namespace {

// Set from the signal handler and read by the polling loop; the atomic makes the handler's store
// visible to the loop.
std::atomic<bool> gInterrupted{false};

void onInterrupt(int) { gInterrupted.store(true); }

// `packet[0]` holds the byte count and the MIDI bytes follow from `packet[1]`; the count is
// clamped to `kHidiMaxMidiBytes` so a bad count cannot read past the packet.
void printPacket(const HidiSlot &slot) {
  const unsigned count = slot.packet[0] <= kHidiMaxMidiBytes ? slot.packet[0] : kHidiMaxMidiBytes;
  std::printf("%10u ms  %2u bytes:", slot.arrivalMs, count);
  for (unsigned i = 0; i < count; ++i) std::printf(" %02x", slot.packet[1 + i]);
  std::printf("\n");
}

}  // namespace

// Registers an event with the driver, then repeatedly drains new ring entries and sleeps on that
// event until interrupted, the count or time limit is reached, or the mixer goes away (exit 1).
int runMidiMonitor(DeviceSession &session, const MidiMonitorOptions &options) {
  DeviceInterfaceWrapper *wrapper = session.wrapper();
  AsioInfo *info = uGetAsioInfo(wrapper);
  if (info == nullptr) {
    std::fprintf(stderr, "zerovanta: the driver's shared record is not available\n");
    return 1;
  }
  // The event is auto-reset and starts unsignaled; its handle is handed to the driver as a 64-bit
  // value.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) {
    std::fprintf(stderr, "zerovanta: cannot create an event\n");
    return 1;
  }
  uint64_t handleValue = reinterpret_cast<uintptr_t>(event);
  if (!uWrappedDeviceIoControl(wrapper, kIoCtlSetupMidiEvent, &handleValue, sizeof handleValue, nullptr, 0)) {
    std::fprintf(stderr, "zerovanta: the driver refused the MIDI event\n");
    CloseHandle(event);
    return 1;
  }
  // Starting from the current write count prints only packets that arrive from now on; the
  // controls request is sent after this point, so its answers are printed.
  uint32_t next = asioinfo::hidiWriteCount(info);
  if (options.reportControls) {
    // F0 17 04 F7: the mixer reports the state of all its controls.
    uint8_t payload[kDeviceMessageValueBytes] = {4, 0xF0, kSysExManufacturer, kSysExReportAllControls, 0xF7};
    if (!SendDeviceMessage(wrapper, kDevMsgHidiPacket, kDevMsgSet, payload, nullptr)) {
      std::fprintf(stderr, "zerovanta: could not ask the mixer for its controls\n");
    }
  }
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  std::printf("listening for HIDI packets (arrival in driver milliseconds)%s\n",
              options.count || options.seconds ? "" : "; Ctrl-C ends");
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  uint64_t printed = 0;
  int result = 0;
  while (!gInterrupted.load()) {
    if (options.count != 0 && printed >= options.count) break;
    if (options.seconds > 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= options.seconds)
      break;
    if (asioinfo::deviceGone(info)) {
      std::fprintf(stderr, "zerovanta: the mixer is gone\n");
      result = 1;
      break;
    }
    const uint32_t written = asioinfo::hidiWriteCount(info);
    // Unsigned subtraction survives counter wraparound; falling more than a ring behind means the
    // oldest entries were overwritten. With a ring of 16, written 100 and next 80, 4 are reported
    // lost and reading resumes at 84.
    if (written - next > kHidiRingEntries) {
      std::printf("lost %u packets\n", written - next - kHidiRingEntries);
      next = written - kHidiRingEntries;
    }
    for (; next != written && (options.count == 0 || printed < options.count); ++next, ++printed) {
      printPacket(info->hidiRing[next % kHidiRingEntries]);
    }
    std::fflush(stdout);
    // The 100 ms timeout rechecks the interrupt, time limit and device state even when no packet
    // wakes the event.
    WaitForSingleObject(event, 100);
  }
  // The default handlers are restored, so a later Ctrl-C ends the process as usual.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  CloseHandle(event);
  return result;
}

}  // namespace zerovanta
