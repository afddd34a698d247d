// The control commands of zerovanta-control, parsed and run through the DLL's control API.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zerovanta {

struct ControlCommand {
  enum class Kind { monitor, send, controls, settingsGet, settingsSet } kind = Kind::monitor;
  uint64_t count = 0;       // monitor: stop after this many packets (0: no limit)
  double seconds = 0;       // monitor, controls: stop after this long (0: no limit / 2 s)
  bool reportControls = false;
  std::string what;         // send: note, off, cc, sysex, hidi; settings set: the name
  std::vector<int> numbers; // send: the numbers or bytes; settings set: the value
};

// False for anything that is not a command of this program.
bool parseControlCommand(const std::vector<std::string> &args, ControlCommand *command);

// Loads the DLL, opens a handle, runs the command; the process exit code.
int runControlCommand(const ControlCommand &command);

// One line for the MIDI bytes of a HIDI packet: each message decoded ("note on 48 127",
// "cc 8 64", "sysex 17 04", "clock"), separated by "; ".
std::string describeMidi(const unsigned char *midi, unsigned count);

}  // namespace zerovanta
