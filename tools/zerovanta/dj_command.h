// zerovanta dj: the simulated mixer plays a DJ. The script and the read-backs are the dj control
// commands of the host that holds the mixer (hostsim/dj_commands.h): the daemon's, sent over its
// socket, or, with no daemon, the kernel host inside this process.
#pragma once

#include <string>
#include <vector>

namespace hostsim {
class KernelHost;
}

namespace zerovanta {

struct DjCommand {
  enum class Kind { play, leds, sent } kind = Kind::play;
  std::string scriptPath;  // play
};

// False for anything that is not a dj command.
bool parseDjCommand(const std::vector<std::string> &args, DjCommand *command);

// Runs the command on the daemon's mixer, or on inProcess's when no daemon runs; the exit code.
int runDjCommand(const DjCommand &command, hostsim::KernelHost *inProcess);

}  // namespace zerovanta
