// The vorfluxd daemon of a fresh root in a process of its own, for tests whose DJ applications,
// command-line tools and daemon are all separate processes; and the small file helpers those
// tests share (peers report through files).
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_root.h"
#include "win32sim/device_rendezvous.h"

namespace zvtest {

inline bool fileExists(const std::string &path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Polls until done() or the time-out; true when done.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 20000) {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (done()) return true;
    ::usleep(2000);
  }
  return done();
}

inline std::vector<std::string> fileLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct ProgramRun {
  int status;
  std::string output;  // stdout and stderr
};

// A program built next to the test, through the shell of popen: arguments must be plain words.
inline ProgramRun runProgram(const std::string &program, const std::string &arguments) {
  const std::string command = siblingProgram(program) + " " + arguments + " 2>&1";
  ProgramRun result{-1, {}};
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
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
