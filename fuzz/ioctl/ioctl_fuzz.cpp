// fuzz_ioctl: random I/O controls through DeviceIoControl against the driver in this process's
// kernel host, from several threads with handles of their own, handles closed and opened again
// along the way. A finding is a request of an unknown code or with buffers smaller than its code
// needs that succeeds, a success reporting more bytes than the output holds, or anything the
// kernel stand-in still holds once the device is gone. A crash or a sanitizer report ends the run.
//
// Usage: fuzz_ioctl [--requests N] [--seed S] [--threads T]   (exit status 0 = no finding)
#include <windows.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/kernel_host.h"
#include "kmsim/accounting.h"
#include "request_generator.h"

namespace {

struct Options {
  uint64_t requests = 1000000;
  uint64_t seed = 1;
  unsigned threads = 2;
};

bool parse(int argc, char **argv, Options *options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const uint64_t value = std::strtoull(argv[i + 1], nullptr, 0);
    if (name == "--requests") options->requests = value;
    else if (name == "--seed") options->seed = value;
    else if (name == "--threads") options->threads = value == 0 ? 1 : static_cast<unsigned>(value);
    else return false;
  }
  return argc % 2 == 1;
}

// What the run saw: outcomes by code (known codes by name, the rest together) and findings.
class Tally {
 public:
  void count(DWORD code, bool ok, DWORD error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const DWORD key = ioctlfuzz::needsOf(code).known ? code : 0;
    outcomes_[{key, ok ? 0 : error}] += 1;
  }
  void finding(const std::string &what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (findings_.size() < 50) findings_.push_back(what);
    findingCount_ += 1;
  }
  uint64_t findings() const { return findingCount_; }
  void print() const {
    std::printf("outcomes (code, 0 = success else Win32 error: count; code 0 = unknown codes):\n");
    for (const auto &[key, n] : outcomes_) std::printf("  %#08x %u: %" PRIu64 "\n", key.first, key.second, n);
    for (const auto &f : findings_) std::printf("FINDING %s\n", f.c_str());
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<DWORD, DWORD>, uint64_t> outcomes_;
  std::vector<std::string> findings_;
  std::atomic<uint64_t> findingCount_{0};
};

// The interface path the host serves now (it changes when the device re-enumerates).
std::string currentPath(hostsim::KernelHost &host) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto interfaces = host.interfaces();
    if (!interfaces.empty()) return interfaces.front().path;
    Sleep(10);
  }
  return {};
}

HANDLE openDevice(hostsim::KernelHost &host) {
  const std::string path = currentPath(host);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

void check(Tally &tally, const ioctlfuzz::Request &request, BOOL ok, DWORD returned, uint64_t number,
           uint64_t seed) {
  if (!ok) return;
  const ioctlfuzz::Needs needs = ioctlfuzz::needsOf(request.code);
  char line[256];
  const char *what = nullptr;
  if (!needs.known) what = "unknown code succeeded";
  else if (request.input.size() < needs.input) what = "short input succeeded";
  else if (request.outputLength < needs.output) what = "short output succeeded";
  else if (returned > request.outputLength) what = "more bytes returned than the output holds";
  if (what == nullptr) return;
  std::snprintf(line, sizeof line, "seed %" PRIu64 " request %" PRIu64 ": %s: code %#x in %zu out %u returned %u",
                seed, number, what, request.code, request.input.size(), request.outputLength, returned);
  tally.finding(line);
}

// One thread's share: its own handles, events and generator.
void fuzzThread(hostsim::KernelHost &host, Tally &tally, uint64_t seed, uint64_t requests) {
  constexpr size_t kHandles = 3;
  constexpr size_t kEvents = 6;
  std::vector<HANDLE> events;
  for (size_t i = 0; i < kEvents; ++i) events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ioctlfuzz::RequestGenerator generator(seed, events);
  HANDLE devices[kHandles];
  for (auto &device : devices) device = openDevice(host);
  std::vector<uint8_t> output(1024);

  for (uint64_t n = 0; n < requests; ++n) {
    HANDLE &device = devices[generator.below(kHandles)];
    const uint32_t action = generator.below(1000);
    if (action < 5 || device == INVALID_HANDLE_VALUE) {
      // A client leaves (its cleanup runs) and another arrives.
      if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
      device = openDevice(host);
      continue;
    }
    if (action < 8) {
      // An event goes; its handle value may come back for another event or stay stale.
      HANDLE &event = events[generator.below(kEvents)];
      CloseHandle(event);
      event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      continue;
    }
    const ioctlfuzz::Request request = generator.next();
    std::memset(output.data(), 0xA5, request.outputLength);
    DWORD returned = 0xFFFFFFFF;
    const BOOL ok = DeviceIoControl(device, request.code,
                                    request.nullInput ? nullptr : const_cast<uint8_t *>(request.input.data()),
                                    static_cast<DWORD>(request.input.size()),
                                    request.nullOutput ? nullptr : output.data(), request.outputLength, &returned,
                                    nullptr);
    const DWORD error = ok ? 0 : GetLastError();
    tally.count(request.code, ok != FALSE, error);
    check(tally, request, ok, returned, n, seed);
  }
  for (HANDLE device : devices)
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  for (HANDLE event : events) CloseHandle(event);
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: fuzz_ioctl [--requests N] [--seed S] [--threads T]\n");
    return 2;
  }
  // The Windows root (registry hive, c:\ paths) of this run alone.
  char root[] = "/tmp/zv-fuzz-ioctl-XXXXXX";
  if (mkdtemp(root) == nullptr) return 2;
  setenv("ZEROVANTA_ROOT", root, 1);

  Tally tally;
  {
    hostsim::KernelHost host;
    const int device = host.attach(sim::MixerVariant::normal);
    if (device < 0 || currentPath(host).empty()) {
      std::fprintf(stderr, "fuzz_ioctl: the device did not start\n");
      return 2;
    }
    std::vector<std::thread> threads;
    const uint64_t share = options.requests / options.threads;
    for (unsigned t = 0; t < options.threads; ++t) {
      const uint64_t count = t + 1 == options.threads ? options.requests - share * t : share;
      threads.emplace_back(fuzzThread, std::ref(host), std::ref(tally), options.seed * 1000 + t, count);
    }
    for (auto &thread : threads) thread.join();
    host.stop();
    std::string report;
    if (!host.accountingClean(&report)) tally.finding("kernel accounting after removal: " + report);
  }
  if (kmsim::outstandingAllocations() != 0)
    tally.finding("pool allocations outstanding after removal: " + std::to_string(kmsim::outstandingAllocations()));

  std::printf("fuzz_ioctl: %" PRIu64 " requests, seed %" PRIu64 ", %u threads\n", options.requests, options.seed,
              options.threads);
  tally.print();
  std::printf("fuzz_ioctl: %" PRIu64 " finding(s); pool allocations outstanding: %zu\n", tally.findings(),
              kmsim::outstandingAllocations());
  return tally.findings() == 0 ? 0 : 1;
}
