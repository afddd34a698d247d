// zerovanta: command-line client of the Zerovanta mixer.
//
//   zerovanta info
//   zerovanta midi monitor | midi send | controls | settings | dj        (zerovanta-control)
//   zerovanta firmware info FILE | status | update [FILE] [--force]      (zerovanta-firmware)
//   zerovanta asio list | asio info [--driver NAME] | register | unregister  (zerovanta-asio)
//   zerovanta install | uninstall                                         (zerovanta-install)
//   zerovanta demo                                                         (zerovanta-demo)
//   zerovanta --help
//
// Talks to the kernel host daemon (vorfluxd) of this root ($ZEROVANTA_ROOT) when one runs;
// otherwise starts a kernel host with a simulated mixer inside this process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// Writes the usage text to the given stream: `--help` sends it to stdout and exits 0, while a
// missing or unknown command sends it to stderr and exits 2.
void usage(std::FILE *out) {
  std::fprintf(out,
               "usage: zerovanta info\n"
               "       zerovanta midi monitor [--count N] [--seconds S] [--report-controls]\n"
               "       zerovanta midi send note NOTE VELOCITY | off NOTE | cc CONTROLLER VALUE\n"
               "       zerovanta midi send sysex BYTE... | hidi BYTE...   (bytes in hex)\n"
               "       zerovanta controls [--seconds S]\n"
               "       zerovanta settings [get] | settings set NAME VALUE\n"
               "       zerovanta dj play SCRIPT | dj leds | dj sent\n"
               "       zerovanta firmware info FILE | status | update [FILE] [--force]\n"
               "       zerovanta asio list | asio info [--driver NAME]\n"
               "       zerovanta register [MODULE] | unregister [MODULE]\n"
               "       zerovanta install | uninstall\n"
               "       zerovanta demo [--seconds S] [--json] [--out DIR]\n"
               "       zerovanta panel [--screenshot FILE.png [--page N]]\n"
               "       zerovanta --help\n"
               "\n"
               "  info           USB vendor and product id, driver and firmware version, boot state\n"
               "                 and USB port status of the mixer\n"
               "  midi monitor   prints the HIDI packets the mixer sends, with their arrival times,\n"
               "                 until Ctrl-C, N packets or S seconds; --report-controls first asks\n"
               "                 the mixer to report the state of all its controls; port, MIDI channel\n"
               "                 and beat clock changes are printed as they happen\n"
               "  midi send      queues one message for the mixer and waits until it went\n"
               "  controls       asks the mixer for all its controls and prints them\n"
               "  settings       the per-user preferences (buffer-ms, midi-in, midi-out,\n"
               "                 beat-clock-send, beat-clock-receive)\n"
               "  dj play        plays a DJ script on the simulated mixer (timed fader moves, knob\n"
               "                 turns, button presses) and waits for its end; dj leds: the button\n"
               "                 lights the mixer was sent; dj sent: the MIDI it was sent\n"
               "  firmware       checks an image file, shows the mixer's firmware and section table,\n"
               "                 updates the mixer (from FILE or the image in the driver)\n"
               "  install        copies the driver DLL, the applet and the settings program to\n"
               "                 C:\\Program Files\\Quil\\Zerovanta below the root, registers the driver,\n"
               "                 writes the install location values and starts vorfluxd if none runs;\n"
               "                 uninstall removes exactly what install made\n"
               "  demo           two ASIO hosts, a DJ at the control surface and a MIDI client on a\n"
               "                 simulated mixer of its own; prints latency, blocks and a WAV path\n"
               "  panel          the driver's settings dialog (through COM, as a host opens it); with\n"
               "                 --screenshot it draws headless and saves page N (0-3) as a PNG\n"
               "The midi, controls, settings and firmware commands load the driver DLL by name and use its\n"
               "control API, as DJ software does.\n"
               "\n"
               "The tool talks to a running vorfluxd of this root ($ZEROVANTA_ROOT); without one it\n"
               "runs a kernel host with a simulated mixer inside its own process.\n");
}

// The ASIO host commands and the control commands run in programs that do not link the DLL (they
// load it through COM, or by name).
int runSiblingProgram(const char *name, char **argv) {
  // `readlink` does not add a terminator, so the read is capped one byte short of the buffer to
  // leave room for the `'\0'` set below; a failed read returns 1 without starting anything.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  std::string program = self;
  // The sibling is looked for next to this executable, e.g. `/opt/q/bin/zerovanta` becomes
  // `/opt/q/bin/zerovanta-asio`.
  program = program.substr(0, program.find_last_of('/')) + "/" + name;
  // Only `argv[0]` is replaced, so the sibling gets the original subcommand word and its arguments
  // unchanged (e.g. `asio list`); `program` stays alive here, so the pointer is still valid when
  // `execv` runs.
  argv[0] = program.data();
  // On success `execv` replaces this process and never returns, so the lines after it run only
  // when the start failed.
  execv(program.c_str(), argv);
  std::fprintf(stderr, "zerovanta: cannot start %s\n", program.c_str());
  return 1;
}

}  // namespace

// Routes each command family to its own sibling program and handles only `help` and `info` in this
// process; an unknown command or an empty command line exits 2.
int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    usage(stderr);
    return 2;
  }
  // `stream` is also routed to `zerovanta-asio`, although the usage text does not list it.
  if (args[0] == "asio" || args[0] == "stream" || args[0] == "register" || args[0] == "unregister")
    return runSiblingProgram("zerovanta-asio", argv);
  if (args[0] == "midi" || args[0] == "controls" || args[0] == "settings" || args[0] == "dj")
    return runSiblingProgram("zerovanta-control", argv);
  if (args[0] == "firmware") return runSiblingProgram("zerovanta-firmware", argv);
  if (args[0] == "install" || args[0] == "uninstall") return runSiblingProgram("zerovanta-install", argv);
  if (args[0] == "demo") return runSiblingProgram("zerovanta-demo", argv);
  if (args[0] == "panel") return runSiblingProgram("zerovanta-panel", argv);
  // `help`, `-h` and `--help` are checked after every sibling command, so a sibling never sees
  // them as the first word.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    usage(stdout);
    return 0;
  }
  // The only command left is `info` with no further arguments; extra words after `info`, or any
  // other word, are a usage error.
  if (args[0] != "info" || args.size() != 1) {
    usage(stderr);
    return 2;
  }

  // The session is opened only for `info`; when no mixer is found the tool exits 1 before printing
  // anything to stdout.
  zerovanta::DeviceSession session;
  if (!session.found()) {
    std::fprintf(stderr, "zerovanta: no Zerovanta mixer found\n");
    return 1;
  }
  // `inProcess()` tells whether the mixer is the simulated one inside this process or the one
  // served by `vorfluxd`.
  std::printf("mixer found (%s)\n", session.inProcess() ? "simulated, in this process" : "served by vorfluxd");
  // Whatever `runInfo` returns becomes the process exit status.
  return zerovanta::runInfo(session);
}
