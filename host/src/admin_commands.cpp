/*
 * Parses one control line: the first word picks the operation and an optional second word names a
 * device number or kind. Every state-changing command replies with a "done" or "failed" line
 * followed by the same per-device listing that status prints. *status starts as success and is
 * changed only on failure or for an unknown verb.
 */
#include "hostsim/admin_commands.h"

#include "win32sim/device_service.h"

#include <cstdio>
#include <sstream>

namespace hostsim {

namespace devstatus = win32sim::devstatus;

namespace {

std::string describe(const std::vector<DeviceReport> &devices) {
  std::ostringstream text;
  for (const DeviceReport &d : devices) {
    char status[16];
    // Eight hex digits with a 0x prefix; a start status of 0 prints as 0x00000000.
    std::snprintf(status, sizeof(status), "0x%08X", d.startStatus);
    // The first set flag names the state. takeDown marks a device removed and disable then marks
    // it disabled, so a disabled device reads "disabled", not "removed".
    text << "device " << d.number << " " << d.kind << " "
         << (d.disabled  ? "disabled"
             : d.removed ? "removed"
             : d.stopped ? "stopped"
             : d.asleep  ? "asleep"
             : d.running ? "running"
                         : "not-started")
         << " start-status " << status << " open-files " << d.openFiles << " interface "
         << (d.interfacePath.empty() ? "-" : d.interfacePath) << "\n";
  }
  return text.str();
}

// The device number a command names: its argument, or the first device when there is none.
bool deviceArgument(std::istringstream &words, DriverHost &host, int *device) {
  // A word that is not a number fails the extraction, and the first device is used as if no
  // argument were given.
  if (words >> *device) return true;
  auto devices = host.devices();
  // With no devices and no argument, the command fails.
  if (devices.empty()) return false;
  *device = devices.front().number;
  return true;
}

}  // namespace

AdminHandler makeAdminHandler(DriverHost &host, std::function<void()> requestStop) {
  // The host is captured by reference and must outlive the handler; requestStop is copied in.
  return [&host, requestStop](const std::string &command, uint32_t *status) -> std::string {
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    *status = devstatus::success;
    int device = 0;
    auto result = [&](bool ok, const std::string &what) {
      // Any failure first reports invalidParameter; the reply still ends with the listing.
      if (!ok) *status = devstatus::invalidParameter;
      return (ok ? what + " done\n" : what + " failed\n") + describe(host.devices());
    };
    if (verb == "status") return describe(host.devices());
    if (verb == "unplug" || verb == "replug" || verb == "detach") {
      if (!deviceArgument(words, host, &device)) return result(false, verb);
      bool ok = verb == "unplug" ? host.surpriseRemove(device)
                : verb == "replug" ? host.replug(device)
                                   : host.detach(device);
      return result(ok, verb);
    }
    if (verb == "stop-device" || verb == "start-device" || verb == "disable" || verb == "enable") {
      if (!deviceArgument(words, host, &device)) return result(false, verb);
      uint32_t decided = devstatus::success;
      bool ok = verb == "stop-device"    ? host.stopDevice(device, &decided)
                : verb == "start-device" ? host.startDevice(device, &decided)
                : verb == "disable"      ? host.disable(device, &decided)
                                         : host.enable(device);
      std::string reply = result(ok, verb);
      // A status the host reported, such as a driver's refused query-stop, replaces
      // invalidParameter. enable reports none, so its failures stay invalidParameter.
      if (!ok && decided != devstatus::success) *status = decided;  // e.g. the driver's veto
      return reply;
    }
    if (verb == "attach") {
      std::string name;
      words >> name;
      const std::vector<DeviceKind> &kinds = host.driver().deviceKinds;
      // No name picks the first kind; an unknown name makes attach return -1 and the command fail.
      if (name.empty() && !kinds.empty()) name = kinds.front().name;
      return result(host.attach(name) >= 0, verb);
    }
    if (verb == "sleep") return result(host.sleep(), verb);
    if (verb == "resume") return result(host.resume(), verb);
    if (verb == "stop") {
      // The reply is sent before shutdown happens; an empty requestStop makes "stop" only answer.
      if (requestStop) requestStop();
      return "stopping\n";
    }
    *status = devstatus::notSupported;
    return "unknown command: " + verb + "\n";
  };
}

}  // namespace hostsim
