#include "daemon_run.h"

#include "hostsim/admin_commands.h"
#include "hostsim/dj_commands.h"
#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"

#include "win32sim/paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vorfluxd {

namespace {

// In the background the parent waits for one line on this pipe: "ok" or the reason for failing.
void tellParent(int pipe, const std::string &line) {
  if (pipe < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(pipe, text.data(), text.size());
  ::close(pipe);
}

int waitForChild(int pipe) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipe, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(pipe);
  if (text.rfind("ok", 0) == 0) {
    std::fputs(text.substr(3).c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "vorfluxd: %s", text.empty() ? "the daemon ended while starting\n" : text.c_str());
  return 1;
}

void detachFromTerminal() {
  ::setsid();
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
}

}  // namespace

int runDaemon(const RunOptions &options) {
  int readyPipe = -1;
  if (options.background) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      std::perror("vorfluxd: pipe");
      return 1;
    }
    pid_t child = ::fork();
    if (child < 0) {
      std::perror("vorfluxd: fork");
      return 1;
    }
    if (child > 0) {
      ::close(ends[1]);
      return waitForChild(ends[0]);
    }
    ::close(ends[0]);
    readyPipe = ends[1];
    ::setsid();
  }

  // Termination signals are taken as requests to shut down cleanly; every thread started below
  // inherits the blocked mask, so only the signal descriptor sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  int stopRequest = ::eventfd(0, EFD_CLOEXEC);

  hostsim::KernelHost::Options hostOptions;
  hostOptions.instanceTag = "d";  // appended: see HostCore on GCC's -O3 -Wrestrict
  hostOptions.instanceTag += std::to_string(::getpid());
  hostOptions.serveInProcess = false;
  hostsim::KernelHost host(hostOptions);
  const int device = host.attach(options.variant);

  hostsim::PublishedHost published(host);
  hostsim::DjDesk dj(host);
  std::string error;
  auto requestStop = [stopRequest] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopRequest, &one, sizeof(one));
  };
  if (signals < 0 || stopRequest < 0 ||
      !published.start(dj.handler(hostsim::makeAdminHandler(host, requestStop)), &error)) {
    if (error.empty()) error = std::strerror(errno);
    tellParent(readyPipe, error);
    if (readyPipe < 0) std::fprintf(stderr, "vorfluxd: %s\n", error.c_str());
    host.stop();
    return 1;
  }

  std::string ready = "serving " + std::string(hostsim::mixerVariantName(options.variant)) + " mixer (device " +
                      std::to_string(device) + ") for " + win32sim::rootFolder() + ", pid " +
                      std::to_string(::getpid());
  if (readyPipe >= 0) {
    tellParent(readyPipe, "ok " + ready);
    detachFromTerminal();
  } else {
    std::printf("vorfluxd: %s\n", ready.c_str());
    std::fflush(stdout);
  }

  pollfd waits[2] = {{signals, POLLIN, 0}, {stopRequest, POLLIN, 0}};
  while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
  }

  // Clean shutdown: no new clients, every open file ended, every device powered down, released
  // and destroyed, the driver unloaded; then the kernel's books must balance.
  dj.close();
  published.stop();
  host.stop();
  std::string report;
  bool clean = host.accountingClean(&report);
  if (!clean) std::fprintf(stderr, "vorfluxd: kernel accounting after shutdown: %s\n", report.c_str());
  ::close(signals);
  ::close(stopRequest);
  return clean ? 0 : 2;
}

}  // namespace vorfluxd
