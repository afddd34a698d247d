// vorfluxd: the kernel host daemon. Runs the vorflux driver with a simulated mixer and serves its
// device interface to the processes of this user under this root folder ($ZEROVANTA_ROOT).
//
//   vorfluxd [--variant normal|full-speed|single-interface] [--background]
//   vorfluxd --stop
//   vorfluxd status | unplug [n] | replug [n] | detach [n] | attach <variant> | sleep | resume
//            | stop-device [n] | start-device [n] | disable [n] | enable [n]
//            | dj play FILE | dj leds | dj sent
#include "daemon_run.h"

#include "hostsim/admin_client.h"
#include "hostsim/admin_commands.h"
#include "hostsim/kernel_host.h"

#include "win32sim/device_rendezvous.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: vorfluxd [--variant normal|full-speed|single-interface] [--background]\n"
               "       vorfluxd --stop\n"
               "       vorfluxd status | unplug [n] | replug [n] | detach [n] | attach <variant> |"
               " sleep | resume\n"
               "                | stop-device [n] | start-device [n] | disable [n] | enable [n]\n"
               "                | dj play FILE | dj leds | dj sent\n");
}

int command(const std::string &text) {
  std::string reply;
  uint32_t status = 0;
  if (!hostsim::sendAdminCommand(text, &reply, &status)) {
    std::fprintf(stderr, "vorfluxd: %s\n", reply.c_str());
    return 1;
  }
  std::fputs(reply.c_str(), stdout);
  return status == 0 ? 0 : 1;
}

int stopDaemon() {
  if (!win32sim::daemonRunning()) {
    std::fprintf(stderr, "vorfluxd: no daemon runs for this root\n");
    return 1;
  }
  std::string reply;
  uint32_t status = 0;
  const bool answered = hostsim::sendAdminCommand("stop", &reply, &status);
  if (answered) {
    std::fputs(reply.c_str(), stdout);
    if (status != 0) return 1;
  }
  // A daemon that took the command may close this connection while it shuts down, before its
  // answer went out; whether it stops is what counts. It releases its lock as the very last step
  // of its shutdown.
  for (int i = 0; i < 3000 && win32sim::daemonRunning(); ++i) ::usleep(10 * 1000);
  if (win32sim::daemonRunning()) {
    if (!answered) std::fprintf(stderr, "vorfluxd: %s\n", reply.c_str());
    std::fprintf(stderr, "vorfluxd: the daemon did not stop within 30 s\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--stop") return args.size() == 1 ? stopDaemon() : (usage(), 2);
  if (args.size() == 3 && args[0] == "dj" && args[1] == "play") {
    // The script travels in the command: the daemon opens no file its clients name.
    std::ifstream file(args[2], std::ios::binary);
    std::stringstream script;
    script << file.rdbuf();
    if (!file) {
      std::fprintf(stderr, "vorfluxd: cannot read %s\n", args[2].c_str());
      return 1;
    }
    return command("dj play\n" + script.str());
  }
  if (!args.empty() && args[0][0] != '-') {
    std::string text;
    for (const std::string &a : args) text += (text.empty() ? "" : " ") + a;
    return command(text);
  }
  vorfluxd::RunOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--background") {
      options.background = true;
    } else if (args[i] == "--foreground") {
      options.background = false;
    } else if (args[i] == "--variant" && i + 1 < args.size()) {
      auto variant = hostsim::parseMixerVariant(args[++i]);
      if (!variant) {
        std::fprintf(stderr, "vorfluxd: unknown variant %s\n", args[i].c_str());
        return 2;
      }
      options.variant = *variant;
    } else {
      usage();
      return 2;
    }
  }
  return vorfluxd::runDaemon(options);
}
