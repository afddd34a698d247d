// zerovanta-firmware: the firmware commands of the zerovanta tool. The update goes through the
// driver DLL's exports exactly as DJ software calls them (the DLL is loaded by name, its exports
// found by name); image files are checked with the DLL's own validator (the firmware-format
// library) before anything reaches the mixer.
//
//   zerovanta firmware info FILE
//   zerovanta firmware status
//   zerovanta firmware update [FILE] [--force]
//
// With no vorfluxd of this root running, a kernel host with a simulated mixer runs inside this
// process.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "firmware_commands.h"
#include "hostsim/kernel_host.h"
#include "win32sim/device_rendezvous.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zerovanta firmware info FILE\n"
               "       zerovanta firmware status\n"
               "       zerovanta firmware update [FILE] [--force]   (without FILE: the image in the driver)\n"
               "exit status: 0 done, 1 failed, 2 usage, 3 not a valid image, 4 no mixer, 5 refused\n");
  return zerovanta::kFirmwareExitUsage;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  zerovanta::FirmwareCommand command;
  if (!zerovanta::parseFirmwareCommand(args, &command)) return usage();
  std::unique_ptr<hostsim::KernelHost> host;
  if (command.kind != zerovanta::FirmwareCommand::Kind::info && !win32sim::daemonRunning()) {
    host = std::make_unique<hostsim::KernelHost>();
    host->attach(sim::MixerVariant::normal);
  }
  const int result = zerovanta::runFirmwareCommand(command);
  if (host) host->stop();
  return result;
}
