// A program of this build started as a child (posix_spawn, never a shell), with its standard
// output on a pipe to read line by line or all at once; used by the install step and the demo.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zerovanta {

class ChildProgram {
 public:
  // Starts program with args (argv[0] is the program); standard output goes to a pipe when
  // captureOutput, else stays this process's. started() tells whether it runs.
  ChildProgram(const std::string &program, const std::vector<std::string> &args, bool captureOutput);
  ~ChildProgram();  // kills and collects a child that still runs
  ChildProgram(const ChildProgram &) = delete;
  ChildProgram &operator=(const ChildProgram &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // One line of output without its newline; false at the end of output.
  bool readLine(std::string *line);
  // The rest of the output.
  std::string readAll();
  // Exit code, 128 + signal when a signal ended it, -1 when it never started.
  int wait();
  void kill(int signal);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  bool collected_ = false;
  int status_ = -1;
};

// Runs a program to its end; its exit code (see wait), its output into *output when given.
int runChildProgram(const std::string &program, const std::vector<std::string> &args, std::string *output = nullptr);

}  // namespace zerovanta
