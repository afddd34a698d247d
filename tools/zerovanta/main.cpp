// zerovanta: command-line client of the Zerovanta mixer.
//
//   zerovanta info
//   zerovanta midi monitor [--count N] [--seconds S] [--report-controls]
//   zerovanta asio list | asio info [--driver NAME] | register | unregister  (zerovanta-asio)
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

void usage(std::FILE *out) {
  std::fprintf(out,
               "usage: zerovanta info\n"
               "       zerovanta midi monitor [--count N] [--seconds S] [--report-controls]\n"
               "       zerovanta asio list | asio info [--driver NAME]\n"
               "       zerovanta register [MODULE] | unregister [MODULE]\n"
               "       zerovanta --help\n"
               "\n"
               "  info           USB vendor and product id, driver and firmware version, boot state\n"
               "                 and USB port status of the mixer\n"
               "  midi monitor   prints the HIDI packets the mixer sends, with their arrival times,\n"
               "                 until Ctrl-C, N packets or S seconds; --report-controls first asks\n"
               "                 the mixer to report the state of all its controls\n"
               "\n"
               "The tool talks to a running vorfluxd of this root ($ZEROVANTA_ROOT); without one it\n"
               "runs a kernel host with a simulated mixer inside its own process.\n");
}

// A whole non-negative number or a non-negative decimal; false for anything else.
bool parseNumber(const std::string &text, double *value, bool whole) {
  if (text.empty()) return false;
  char *end = nullptr;
  const double parsed = whole ? static_cast<double>(std::strtoull(text.c_str(), &end, 10)) : std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || parsed < 0 || text[0] == '-') return false;
  *value = parsed;
  return true;
}

bool parseMonitorOptions(const std::vector<std::string> &args, zerovanta::MidiMonitorOptions *options) {
  for (size_t i = 0; i < args.size(); ++i) {
    double value = 0;
    if (args[i] == "--report-controls") {
      options->reportControls = true;
    } else if (args[i] == "--count" && i + 1 < args.size() && parseNumber(args[i + 1], &value, true)) {
      options->count = static_cast<uint64_t>(value);
      ++i;
    } else if (args[i] == "--seconds" && i + 1 < args.size() && parseNumber(args[i + 1], &value, false)) {
      options->seconds = value;
      ++i;
    } else {
      std::fprintf(stderr, "zerovanta: bad option %s\n", args[i].c_str());
      return false;
    }
  }
  return true;
}

// The ASIO host commands run in a program that does not link the DLL (it loads it through COM).
int runAsioProgram(char **argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  std::string program = self;
  program = program.substr(0, program.find_last_of('/')) + "/zerovanta-asio";
  argv[0] = program.data();
  execv(program.c_str(), argv);
  std::fprintf(stderr, "zerovanta: cannot start %s\n", program.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    usage(stderr);
    return 2;
  }
  if (args[0] == "asio" || args[0] == "stream" || args[0] == "register" || args[0] == "unregister") return runAsioProgram(argv);
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    usage(stdout);
    return 0;
  }
  const bool info = args[0] == "info" && args.size() == 1;
  const bool monitor = args[0] == "midi" && args.size() >= 2 && args[1] == "monitor";
  zerovanta::MidiMonitorOptions monitorOptions;
  if (monitor && !parseMonitorOptions(std::vector<std::string>(args.begin() + 2, args.end()), &monitorOptions)) {
    return 2;
  }
  if (!info && !monitor) {
    usage(stderr);
    return 2;
  }

  zerovanta::DeviceSession session;
  if (!session.found()) {
    std::fprintf(stderr, "zerovanta: no Zerovanta mixer found\n");
    return 1;
  }
  std::printf("mixer found (%s)\n", session.inProcess() ? "simulated, in this process" : "served by vorfluxd");
  return info ? zerovanta::runInfo(session) : zerovanta::runMidiMonitor(session, monitorOptions);
}
