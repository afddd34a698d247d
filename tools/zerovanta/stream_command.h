// zerovanta stream: an ASIO host as DJ software is one, reaching the driver through the registry
// and COM only. It streams for a while, prints one line a second and a summary, answers reset
// requests as a good host does (stop, dispose, ask the buffer size again, create, start), and ends
// cleanly on Ctrl-C (stop, dispose, release).
#pragma once

#include <string>
#include <vector>

namespace zerovanta {

// args: the words after "stream". Exit code.
int runStream(const std::string &driverName, const std::vector<std::string> &args);

}  // namespace zerovanta
