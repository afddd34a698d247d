// Runs a program to its end and collects what it printed and how it ended: no shell between (each
// argument reaches the program as it stands), standard input empty (a question gets end of file as
// its answer).
#pragma once

#include <string>
#include <vector>

namespace zvtest {

struct ProgramRun {
  int status = -1;     // the exit code; -1 when the program could not start or was killed
  std::string output;  // standard output, and standard error with it unless kept apart
  std::string errors;  // standard error, when kept apart
};

enum class StandardError { kWithOutput, kApart };

// program is a path, such as siblingProgram("reg").
ProgramRun runProgram(const std::string &program, const std::vector<std::string> &args,
                      StandardError standardError = StandardError::kWithOutput);

// A program built next to the test, its arguments plain words separated by spaces.
ProgramRun runSiblingProgram(const std::string &name, const std::string &words);

}  // namespace zvtest
