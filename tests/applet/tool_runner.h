// Runs a program of the build with arguments and collects its output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"

namespace applettest {

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error together
};

inline ToolRun runTool(const std::string &program, const std::vector<std::string> &args) {
  std::string command = "'" + zvtest::siblingProgram(program) + "'";
  for (const std::string &a : args) command += " '" + a + "'";
  command += " 2>&1";
  ToolRun run;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int wstatus = pclose(pipe);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

}  // namespace applettest
