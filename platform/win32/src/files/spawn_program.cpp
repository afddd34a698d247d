#include "files/spawn_program.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "files/win32_error_from_errno.h"
#include "winerror.h"

extern char **environ;

namespace win32sim {

namespace {

DWORD checkProgram(const std::string &program) {
  struct stat st {};
  if (program.empty()) return ERROR_FILE_NOT_FOUND;
  if (stat(program.c_str(), &st) != 0) return win32ErrorFromErrno(errno, program);
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

std::vector<char *> pointers(const std::vector<std::string> &strings) {
  std::vector<char *> list;
  list.reserve(strings.size() + 1);
  for (const auto &s : strings) list.push_back(const_cast<char *>(s.c_str()));
  list.push_back(nullptr);
  return list;
}

// The child starts with no blocked signals and the default action for those a host process
// commonly ignores or catches.
void resetSignals(posix_spawnattr_t &attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

bool spawnProgram(const SpawnRequest &request, pid_t &pid, DWORD &error) {
  error = checkProgram(request.program);
  if (error != ERROR_SUCCESS) return false;
  if (!request.workingFolder.empty()) {
    struct stat st {};
    if (stat(request.workingFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = ERROR_DIRECTORY;
      return false;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  resetSignals(attr);
  if (!request.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.workingFolder.c_str());
  if (!request.inheritDescriptors) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char *> argv = pointers(request.arguments);
  std::vector<char *> envp;
  if (request.environment != nullptr) envp = pointers(*request.environment);
  int result = posix_spawn(&pid, request.program.c_str(), &actions, &attr, argv.data(),
                           request.environment != nullptr ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    error = win32ErrorFromErrno(result, request.program);
    return false;
  }
  return true;
}

bool watchChild(pid_t pid, std::function<void(DWORD exitCode)> ended) {
  auto watch = [pid, ended = std::move(ended)] {
    siginfo_t info{};
    int result;
    do result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    while (result != 0 && errno == EINTR);
    // ECHILD: the process ignores SIGCHLD and the system reaped the child; its code is lost.
    DWORD code = 0;
    if (result == 0)
      code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status) : 128u + static_cast<DWORD>(info.si_status);
    if (ended) ended(code);
  };
  try {
    std::thread(watch).detach();
    return true;
  } catch (...) {
    // Without a watcher nobody would collect the child: end it now rather than leave a zombie.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
}

}  // namespace win32sim
