// zerovanta stream: an ASIO host as DJ software is one, reaching the driver through the registry
// and COM only. It streams for a while, prints one line a second and a summary, answers reset
// requests the ASIO way (stop, dispose, release, then create, init, ask the buffer size, create
// the buffers, start), so that it streams on after the mixer was unplugged and plugged in again;
// while no mixer answers it tries once a second. It ends cleanly on Ctrl-C or after --seconds,
// also while it waits (stop, dispose, release).
#pragma once

#include <string>
#include <vector>

namespace zerovanta {

// args: the words after "stream". Exit code.
int runStream(const std::string &driverName, const std::vector<std::string> &args);

}  // namespace zerovanta
