/*
 * Starts a child program with posix_spawn, optionally with its standard output on a pipe whose
 * read end this object owns. readLine buffers whatever read returns in pending_ and hands it out
 * one line at a time, and readAll builds on readLine. wait reaps the child once and caches the
 * status, so the destructor, kill and later wait calls all see it as collected.
 */
#include "child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace zerovanta {

ChildProgram::ChildProgram(const std::string &program, const std::vector<std::string> &args, bool captureOutput) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int ends[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (captureOutput) {
    // O_CLOEXEC keeps both pipe ends out of the child except the stdout copy made by the dup2
    // action; if the pipe fails, pid_ stays -1 and started() is false.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  }
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (captureOutput) {
    ::close(ends[1]);
    output_ = ends[0];
  }
}

ChildProgram::~ChildProgram() {
  // Killing and reaping here leaves no zombie behind an object dropped while its child still runs.
  if (pid_ > 0 && !collected_) {
    kill(SIGKILL);
    wait();
  }
  if (output_ >= 0) ::close(output_);
}

// Text after the last newline comes back as a final line; a read interrupted by a signal is
// retried.
bool ChildProgram::readLine(std::string *line) {
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      *line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    char buffer[4096];
    const ssize_t n = output_ < 0 ? 0 : ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (pending_.empty()) return false;
      *line = pending_;
      pending_.clear();
      return true;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string ChildProgram::readAll() {
  std::string all, line;
  while (readLine(&line)) all += line + "\n";
  return all;
}

int ChildProgram::wait() {
  if (pid_ <= 0) return -1;
  if (!collected_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    collected_ = true;
    // A child ended by SIGKILL (9) gives 128 + 9 = 137; collected_ makes every later call return
    // this cached value.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  return status_;
}

void ChildProgram::kill(int signal) {
  // Once collected, the pid may belong to another process, so no signal is sent.
  if (pid_ > 0 && !collected_) ::kill(pid_, signal);
}

int runChildProgram(const std::string &program, const std::vector<std::string> &args, std::string *output) {
  ChildProgram child(program, args, output != nullptr);
  if (!child.started()) return -1;
  // Output is drained before wait so a child that fills the pipe is not left blocked on it.
  if (output != nullptr) *output = child.readAll();
  return child.wait();
}

}  // namespace zerovanta
