// Starting a program directly (posix_spawn, never a shell) and collecting its end, for
// CreateProcessA and ShellExecuteA.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "minwindef.h"

namespace win32sim {

struct SpawnRequest {
  std::string program;                   // host path of the file to run
  std::vector<std::string> arguments;    // argv, argv[0] included
  std::string workingFolder;             // host path; empty: the caller's
  const std::vector<std::string> *environment = nullptr;  // "NAME=value" entries; null: the caller's
  bool inheritDescriptors = false;       // false: the child gets standard input, output and error only
};

// Starts the program. False with the Win32 error when it cannot: ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND for a missing program, ERROR_ACCESS_DENIED for a folder or a file nobody
// may execute, ERROR_DIRECTORY for a missing working folder, ERROR_BAD_EXE_FORMAT for a file
// the system cannot run.
bool spawnProgram(const SpawnRequest &request, pid_t &pid, DWORD &error);

// Collects the child's end on a thread of its own, so that no zombie stays, and then calls
// ended with its exit code (128 + signal number when a signal ended it). When no thread can be
// started the child is killed and collected at once, and the call returns false.
bool watchChild(pid_t pid, std::function<void(DWORD exitCode)> ended);

}  // namespace win32sim
