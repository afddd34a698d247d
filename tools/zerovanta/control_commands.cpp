/*
 * Runs the control commands against the driver DLL's control API. parseControlCommand turns
 * arguments into a ControlCommand. runControlCommand loads the DLL, opens one handle, dispatches
 * to monitor, send, controls or a settings routine, then closes the handle. The callbacks run on
 * the DLL's status monitor thread and reach the waiting main thread only through the atomics
 * below, while printLine serialises output from both threads.
 */
#include "control_commands.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "control_dll.h"
#include "vorflux/wire_protocol.h"

namespace zerovanta {

namespace {

// Set by the SIGINT and SIGTERM handler and polled by the monitor loop.
std::atomic<bool> gInterrupted{false};
// Counts packets seen by onHidi; monitor compares it with --count.
std::atomic<uint64_t> gPackets{0};
// Set when a control point SysEx arrives; controls waits for it as the end of the report.
std::atomic<bool> gControlPointSeen{false};
std::mutex gPrintMutex;

void onInterrupt(int) { gInterrupted.store(true); }

// Accepts only a whole string in the given base within low..high. "12x", an empty string or an
// out-of-range value gives false and leaves *value untouched.
bool parseInt(const std::string &text, int base, int low, int high, int *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, base);
  if (*end != '\0' || parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Accepts non-negative numbers only, and a partly numeric string such as "2s" is refused; *value
// is written either way.
bool parseDouble(const std::string &text, double *value) {
  char *end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && *value >= 0;
}

// The lock keeps a callback's line and a main-thread line from interleaving, and the flush makes
// each line appear at once even when stdout is a pipe.
void printLine(const char *format, const std::string &text) {
  std::lock_guard lock(gPrintMutex);
  std::printf(format, text.c_str());
  std::fflush(stdout);
}

// ---- callbacks, on the DLL's status monitor thread ----

void onHidi(unsigned char *slot) {
  // slot[0] holds the MIDI byte count, clamped to kHidiMaxMidiBytes; the MIDI bytes follow it, and
  // the little-endian arrival time sits at offset kHidiPacketBytes.
  const unsigned count = slot[0] <= kHidiMaxMidiBytes ? slot[0] : kHidiMaxMidiBytes;
  const uint32_t arrival = readLe32(slot + kHidiPacketBytes);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%10u ms  ", arrival);
  printLine("%s\n", prefix + describeMidi(slot + 1, count));
  // A SysEx of at least three bytes whose third byte is kSysExControlPoint marks the end of the
  // controls report.
  if (count >= 3 && slot[1] == 0xF0 && slot[3] == kSysExControlPoint) gControlPointSeen.store(true);
  gPackets.fetch_add(1);
}
void onPorts(UsbPortStatus *s) {
  printLine("%s\n", "port status: port " + std::to_string(s->port) + ", other port " + std::to_string(s->otherPort));
}
void onChannels(MidiChannels *c) {
  printLine("%s\n", "midi channels: in " + std::to_string(c->in) + ", out " + std::to_string(c->out));
}
void onBeatClock(MidiBeatClock *b) {
  printLine("%s\n", "beat clock: send " + std::to_string(b->send) + ", receive " + std::to_string(b->receive));
}

// A limit of zero never expires.
bool timeUp(std::chrono::steady_clock::time_point start, double seconds) {
  return seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds;
}

// Installs all four callbacks, prints the current port status and channels once, then lets changes
// arrive through the callbacks while the main thread waits.
int monitor(ControlDll &dll, void *handle, const ControlCommand &command) {
  dll.setUsbPortStatusCallback(handle, onPorts);
  dll.setMidiChCallback(handle, onChannels);
  dll.setMidiBeatClockCallback(handle, onBeatClock);
  dll.setHidimsgCallback(handle, onHidi);
  UsbPortStatus ports = {};
  dll.getUsbPortStatus(handle, &ports);
  onPorts(&ports);
  MidiChannels channels = {};
  if (dll.getMidiChannels(handle, &channels) == 0) onChannels(&channels);
  if (command.reportControls && dll.getAllControls(handle) != 0)
    std::fprintf(stderr, "zerovanta: could not ask the mixer for its controls\n");
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  printLine("%s\n", std::string("listening for HIDI packets (arrival in driver milliseconds)") +
                        (command.count || command.seconds ? "" : "; Ctrl-C ends"));
  const auto start = std::chrono::steady_clock::now();
  // Ends on Ctrl-C or SIGTERM, once count packets arrived, or when seconds run out; a count or
  // seconds of 0 never ends it. The loop checks every 5 ms.
  while (!gInterrupted.load() && !(command.count && gPackets.load() >= command.count) && !timeUp(start, command.seconds))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The HIDI callback is cleared before returning, so the handle is closed without it.
  dll.setHidimsgCallback(handle, nullptr);
  return 0;
}

// Parsing guarantees the entries indexed here: two numbers for note and cc, one for off, and at
// least one byte for sysex and hidi.
int send(ControlDll &dll, void *handle, const ControlCommand &command) {
  const std::vector<int> &n = command.numbers;
  std::vector<unsigned char> bytes(n.begin(), n.end());
  // 8 would remain only if what named none of the kinds below, which parsing does not admit.
  int32_t result = 8;
  if (command.what == "note") result = dll.sendNoteOn(handle, n[0], n[1]);
  else if (command.what == "off") result = dll.sendNoteOff(handle, n[0]);
  else if (command.what == "cc") result = dll.sendControlChange(handle, n[0], n[1]);
  else if (command.what == "sysex") result = dll.sendSysEx(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
  else if (command.what == "hidi") {
    // A HIDI packet starts with its MIDI byte count, so hidi 90 30 7f is sent as 03 90 30 7f.
    bytes.insert(bytes.begin(), static_cast<unsigned char>(bytes.size()));
    result = dll.sendHidimsg(handle, bytes.data());
  }
  // The monitor thread sends queued packets within a millisecond; flushing here makes sure the
  // packet went before the handle closes, and tells whether it did.
  if (result == 0) result = dll.flushHidiQueue(handle);
  if (result != 0) std::fprintf(stderr, "zerovanta: the packet was not sent (result %d)\n", static_cast<int>(result));
  else std::printf("sent\n");
  return result == 0 ? 0 : 1;
}

// Only the HIDI callback is installed: onHidi prints each reported control and sets
// gControlPointSeen at the control point message.
int controls(ControlDll &dll, void *handle, const ControlCommand &command) {
  dll.setHidimsgCallback(handle, onHidi);
  if (dll.getAllControls(handle) != 0) {
    std::fprintf(stderr, "zerovanta: could not ask the mixer for its controls\n");
    return 1;
  }
  // The report ends with the control point message.
  const auto start = std::chrono::steady_clock::now();
  // Without --seconds, the report gets 2 seconds.
  const double limit = command.seconds > 0 ? command.seconds : 2.0;
  while (!gControlPointSeen.load() && !timeUp(start, limit)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  dll.setHidimsgCallback(handle, nullptr);
  if (!gControlPointSeen.load()) {
    std::fprintf(stderr, "zerovanta: the mixer did not finish its report\n");
    return 1;
  }
  return 0;
}

// The buffer and beat clock values are printed as the zeroed structs hold them after the calls;
// only a failed channel read is reported, as "?".
int settingsGet(ControlDll &dll, void *handle) {
  int32_t ms = 0;
  MidiChannels channels = {};
  MidiBeatClock clock = {};
  dll.getBufferMillisecs(handle, &ms);
  dll.getMidiBeatClock(handle, &clock);
  std::printf("buffer-ms %d\n", static_cast<int>(ms));
  if (dll.getMidiChannels(handle, &channels) == 0)
    std::printf("midi-in %d\nmidi-out %d\n", static_cast<int>(channels.in), static_cast<int>(channels.out));
  else
    std::printf("midi-in ?\nmidi-out ?   (no mixer record)\n");
  std::printf("beat-clock-send %d\nbeat-clock-receive %d\n", static_cast<int>(clock.send), static_cast<int>(clock.receive));
  return 0;
}

// value comes from parsing as a decimal in 0..2^30; this routine passes it on and reports any
// non-zero result.
int settingsSet(ControlDll &dll, void *handle, const ControlCommand &command) {
  const int value = command.numbers[0];
  int32_t result = 0;
  if (command.what == "buffer-ms") {
    result = dll.setBufferMillisecs(handle, value);
  } else if (command.what == "midi-in" || command.what == "midi-out") {
    MidiChannels channels = {};
    // Channels are read, one side changed and written back, so the other side keeps its value; a
    // failed read skips the write and its result is reported.
    result = dll.getMidiChannels(handle, &channels);
    (command.what == "midi-in" ? channels.in : channels.out) = value;
    if (result == 0) result = dll.setMidiChannels(handle, &channels);
  } else {
    MidiBeatClock clock = {};
    // The beat clock is changed the same way, but the set runs whatever the read returned.
    dll.getMidiBeatClock(handle, &clock);
    (command.what == "beat-clock-send" ? clock.send : clock.receive) = value;
    result = dll.setMidiBeatClock(handle, &clock);
  }
  if (result != 0) std::fprintf(stderr, "zerovanta: %s not set (result %d)\n", command.what.c_str(), static_cast<int>(result));
  return result == 0 ? 0 : 1;
}

}  // namespace

// Walks the bytes one message at a time. Note on, note off and control change take three bytes
// when three remain, a SysEx runs to its F7 or the end, and clock or any other byte takes one. F0
// 11 04 F7 F8 gives "sysex 11 04; clock", while 90 30 with no third byte gives "byte 90; byte 30".
std::string describeMidi(const unsigned char *midi, unsigned count) {
  std::string out;
  char text[64];
  for (unsigned i = 0; i < count;) {
    const unsigned char status = midi[i];
    const unsigned left = count - i;
    if ((status & 0xF0) == 0x90 && left >= 3) {
      std::snprintf(text, sizeof text, "note on %d %d", midi[i + 1], midi[i + 2]);
      i += 3;
    } else if ((status & 0xF0) == 0x80 && left >= 3) {
      std::snprintf(text, sizeof text, "note off %d %d", midi[i + 1], midi[i + 2]);
      i += 3;
    } else if ((status & 0xF0) == 0xB0 && left >= 3) {
      std::snprintf(text, sizeof text, "cc %d %d", midi[i + 1], midi[i + 2]);
      i += 3;
    } else if (status == 0xF0) {
      std::string body = "sysex";
      unsigned j = i + 1;
      for (; j < count && midi[j] != 0xF7; ++j) {
        std::snprintf(text, sizeof text, " %02x", midi[j]);
        body += text;
      }
      // i steps past the F7, or stops at count when nothing closed the SysEx.
      i = j < count ? j + 1 : j;
      std::snprintf(text, sizeof text, "%s", body.c_str());
      out += (out.empty() ? "" : "; ") + body;
      continue;
    } else if (status == 0xF8) {
      std::snprintf(text, sizeof text, "clock");
      i += 1;
    } else {
      std::snprintf(text, sizeof text, "byte %02x", status);
      i += 1;
    }
    out += (out.empty() ? "" : "; ") + std::string(text);
  }
  return out;
}

// Fields are written while arguments are read, so on false *command may be partly filled.
bool parseControlCommand(const std::vector<std::string> &args, ControlCommand *command) {
  using Kind = ControlCommand::Kind;
  if (args.size() >= 2 && args[0] == "midi" && args[1] == "monitor") {
    command->kind = Kind::monitor;
    // Options come in any order. --count takes a decimal in 0..2^30 and --seconds a non-negative
    // number, each consuming the next argument; anything else refuses the command.
    for (size_t i = 2; i < args.size(); ++i) {
      int whole = 0;
      if (args[i] == "--report-controls") command->reportControls = true;
      else if (args[i] == "--count" && i + 1 < args.size() && parseInt(args[i + 1], 10, 0, 1 << 30, &whole)) command->count = static_cast<uint64_t>(whole), ++i;
      else if (args[i] == "--seconds" && i + 1 < args.size() && parseDouble(args[i + 1], &command->seconds)) ++i;
      else return false;
    }
    return true;
  }
  if (args.size() >= 3 && args[0] == "midi" && args[1] == "send") {
    command->kind = Kind::send;
    command->what = args[2];
    const bool hex = command->what == "sysex" || command->what == "hidi";
    for (size_t i = 3; i < args.size(); ++i) {
      int value = 0;
      // sysex and hidi take hex bytes 00..ff, and the other kinds take decimal 0..127.
      if (!parseInt(args[i], hex ? 16 : 10, 0, hex ? 255 : 127, &value)) return false;
      command->numbers.push_back(value);
    }
    const size_t n = command->numbers.size();
    if (command->what == "note" || command->what == "cc") return n == 2;
    if (command->what == "off") return n == 1;
    // Any other word after send is refused here, since hex is true only for sysex and hidi.
    return hex && n >= 1;  // the DLL refuses lengths it cannot send
  }
  if (!args.empty() && args[0] == "controls") {
    command->kind = Kind::controls;
    // controls takes either no arguments or exactly --seconds S.
    return args.size() == 1 || (args.size() == 3 && args[1] == "--seconds" && parseDouble(args[2], &command->seconds));
  }
  if (!args.empty() && args[0] == "settings") {
    // settings alone means settings get.
    if (args.size() == 1 || (args.size() == 2 && args[1] == "get")) {
      command->kind = Kind::settingsGet;
      return true;
    }
    int value = 0;
    // The value is checked only against 0..2^30; the name must be one of the five settings.
    if (args.size() == 4 && args[1] == "set" && parseInt(args[3], 10, 0, 1 << 30, &value) &&
        (args[2] == "buffer-ms" || args[2] == "midi-in" || args[2] == "midi-out" || args[2] == "beat-clock-send" ||
         args[2] == "beat-clock-receive")) {
      command->kind = Kind::settingsSet;
      command->what = args[2];
      command->numbers = {value};
      return true;
    }
  }
  return false;
}

// The handle is closed after every kind, whatever its result; a failed load returns 1 after load's
// own message.
int runControlCommand(const ControlCommand &command) {
  ControlDll dll;
  if (!dll.load()) return 1;
  void *handle = dll.open();
  if (handle == nullptr) {
    std::fprintf(stderr, "zerovanta: no handle from the driver DLL\n");
    return 1;
  }
  int result = 0;
  switch (command.kind) {
    case ControlCommand::Kind::monitor: result = monitor(dll, handle, command); break;
    case ControlCommand::Kind::send: result = send(dll, handle, command); break;
    case ControlCommand::Kind::controls: result = controls(dll, handle, command); break;
    case ControlCommand::Kind::settingsGet: result = settingsGet(dll, handle); break;
    case ControlCommand::Kind::settingsSet: result = settingsSet(dll, handle, command); break;
  }
  dll.close(handle);
  return result;
}

}  // namespace zerovanta
