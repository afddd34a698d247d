// The vorfluxd daemon of a fresh root in a process of its own, for tests whose DJ applications,
// command-line tools and daemon are all separate processes; and the small file helpers those
// tests share (peers report through files).
#pragma once

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "marker_file.h"
#include "program_run.h"
#include "temp_root.h"
#include "win32sim/device_rendezvous.h"

namespace zvtest {

// Polls until done() or the time-out; true when done. Other processes are slower to answer than
// threads: the time-out is longer than eventually's.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 20000) { return eventually(done, timeoutMs); }

inline std::vector<std::string> fileLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class DaemonFixture {
 public:
  DaemonFixture() : daemon(siblingProgram("vorfluxd"), {}) {}
  ~DaemonFixture() {
    daemon.kill(SIGTERM);
    daemon.wait();
  }
  DaemonFixture(const DaemonFixture &) = delete;
  DaemonFixture &operator=(const DaemonFixture &) = delete;

  bool running() { return waitUntil([] { return win32sim::daemonRunning(); }); }
  // A control command from the daemon's command line, in a process of its own; its exit code.
  static int vorfluxd(const std::vector<std::string> &args) {
    ChildProcess tool(siblingProgram("vorfluxd"), args);
    return tool.wait();
  }

  TempRoot root;  // before the daemon: it serves this root
  ChildProcess daemon;
};

}  // namespace zvtest
