// zerovanta-control: the control commands of the zerovanta tool, a client of the driver DLL's
// control API exactly as DJ software is: the DLL is loaded by name, its exports found by name.
//
//   zerovanta midi monitor [--count N] [--seconds S] [--report-controls]
//   zerovanta midi send note NOTE VELOCITY | off NOTE | cc CONTROLLER VALUE | sysex BYTE... | hidi BYTE...
//   zerovanta controls [--seconds S]
//   zerovanta settings [get] | settings set NAME VALUE
//   zerovanta dj play SCRIPT | dj leds | dj sent
//
// Numbers are decimal, bytes of sysex and hidi hexadecimal. With no vorfluxd of this root running,
// a kernel host with a simulated mixer runs inside this process.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "control_commands.h"
#include "dj_command.h"
#include "hostsim/kernel_host.h"
#include "win32sim/device_rendezvous.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zerovanta midi monitor [--count N] [--seconds S] [--report-controls]\n"
               "       zerovanta midi send note NOTE VELOCITY | off NOTE | cc CONTROLLER VALUE\n"
               "       zerovanta midi send sysex BYTE... | hidi BYTE...   (bytes in hex; sysex: the body)\n"
               "       zerovanta controls [--seconds S]\n"
               "       zerovanta settings [get] | settings set NAME VALUE\n"
               "         NAME: buffer-ms, midi-in, midi-out, beat-clock-send, beat-clock-receive\n"
               "       zerovanta dj play SCRIPT | dj leds | dj sent\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  zerovanta::ControlCommand command;
  zerovanta::DjCommand dj;
  const bool isDj = !args.empty() && args[0] == "dj";
  if (isDj ? !zerovanta::parseDjCommand(args, &dj) : !zerovanta::parseControlCommand(args, &command)) return usage();
  std::unique_ptr<hostsim::KernelHost> host;
  if (!win32sim::daemonRunning()) {
    host = std::make_unique<hostsim::KernelHost>();
    host->attach(sim::MixerVariant::normal);
  }
  int result = isDj ? zerovanta::runDjCommand(dj, host.get()) : zerovanta::runControlCommand(command);
  if (host) host->stop();
  return result;
}
