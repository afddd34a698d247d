/*
 * Runs the demo's mixer as a standalone server until told to stop. runDemoServe reads its flags
 * and blocks SIGINT and SIGTERM before any thread exists, turning them into a signalfd. It creates
 * an eventfd that the "stop" control command writes to, starts the mixer with that callback and no
 * DJ player, then waits in poll on both descriptors. Whichever becomes readable first ends the
 * wait, after which the mixer is stopped and the kernel's accounting checked.
 */
#include "demo_serve.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "demo_mixer.h"
#include "win32sim/paths.h"

namespace zerovanta {

int runDemoServe(const std::vector<std::string> &args) {
  sim::CaptureSignal signal = sim::CaptureSignal::counter;
  uint32_t loopbackFrames = 64;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--signal" && hasValue) {
      const std::string &name = args[++i];
      if (name == "counter") signal = sim::CaptureSignal::counter;
      else if (name == "loopback") signal = sim::CaptureSignal::loopback;
      else if (name == "silence") signal = sim::CaptureSignal::silence;
      else if (name == "tones") signal = sim::CaptureSignal::tones;
      else return 2;
    } else if (args[i] == "--loopback" && hasValue) {
      // atoi gives 0 for text that is not a number, so such a value sets a zero-frame loopback.
      loopbackFrames = static_cast<uint32_t>(std::atoi(args[++i].c_str()));
    } else {
      std::fprintf(stderr, "usage: zerovanta demo --serve [--signal counter|loopback|silence|tones] [--loopback FRAMES]\n");
      return 2;
    }
  }
  // Stop requests arrive as signals or as the control command; every thread started below
  // inherits the blocked mask, so only the descriptors see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  const int stopRequest = ::eventfd(0, EFD_CLOEXEC);
  DemoMixer mixer(signal, loopbackFrames, sim::AudioEndpoints::kDefaultRecorderFrames);
  std::string error;
  if (signals < 0 || stopRequest < 0 ||
      !mixer.start([stopRequest] {
        uint64_t one = 1;
        // Adding 1 to the eventfd counter makes it readable, which wakes the poll below on the
        // main thread.
        [[maybe_unused]] ssize_t n = ::write(stopRequest, &one, sizeof one);
      }, nullptr, &error)) {
    std::fprintf(stderr, "zerovanta: %s\n", error.c_str());
    return 1;
  }
  std::printf("serving the demo's mixer for %s, pid %d\n", win32sim::rootFolder().c_str(), static_cast<int>(::getpid()));
  std::fflush(stdout);
  pollfd waits[2] = {{signals, POLLIN, 0}, {stopRequest, POLLIN, 0}};
  // Only an interrupted poll is retried; any other poll error also ends the wait and goes on to
  // the stop.
  while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
  }
  std::string report;
  const bool clean = mixer.stopAndCheck(&report);
  if (!clean) std::fprintf(stderr, "zerovanta: kernel accounting after the stop: %s\n", report.c_str());
  ::close(signals);
  ::close(stopRequest);
  return clean ? 0 : 2;
}

}  // namespace zerovanta
