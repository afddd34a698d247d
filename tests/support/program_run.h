// Runs a program of the build to its end and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Standard input is empty (a question gets end of file as its answer).
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args);
