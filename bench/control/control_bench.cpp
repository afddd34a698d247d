// Control path latencies, p50/p99/max in microseconds over 10,000 packets each, idle (argument 0)
// and with both cores kept busy by two spinning threads (argument 1):
//   - HIDI arrival at the mixer → entry of the HIDI callback in a DJ application process;
//   - QZ17_send_control_change call → the packet received by the mixer.
// Goals: callback p99 <= 1.5 ms, send p99 <= 2 ms.
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "child_process.h"
#include "control/control_api.h"
#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"
#include "kmsim/clock.h"
#include "temp_root.h"

namespace {

constexpr int kPackets = 10000;

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void report(benchmark::State &state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["max_us"] = micros.back();
  state.counters["packets"] = static_cast<double>(micros.size());
}

// Two threads that keep both cores busy while they live.
class BusyCores {
 public:
  explicit BusyCores(bool on) {
    if (!on) return;
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t sink = 0;
        while (!stop_.load(std::memory_order_relaxed)) sink = sink + 1;
      });
  }
  ~BusyCores() {
    stop_.store(true);
    for (auto &t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void pause(int minMicros, int spreadMicros, uint32_t *seed) {
  *seed = *seed * 1103515245u + 12345u;
  usleep(static_cast<useconds_t>(minMicros + static_cast<int>((*seed >> 16) % static_cast<uint32_t>(spreadMicros))));
}

void BM_HidiArrivalToCallbackInAnotherProcess(benchmark::State &state) {
  zvtest::TempRoot root;
  hostsim::KernelHost::Options options;
  options.serveInProcess = false;
  hostsim::KernelHost host(options);
  hostsim::PublishedHost published(host);
  const int device = host.attach(sim::MixerVariant::normal);
  std::string error;
  if (!published.start([](const std::string &, uint32_t *status) { *status = 0; return std::string(); }, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string ready = root.hostPath("ready");
  const std::string results = root.hostPath("stamps");
  zvtest::ChildProcess peer(zvtest::siblingProgram("control_peer"), {"stamp", std::to_string(kPackets), ready, results});
  for (int i = 0; i < 4000 && access(ready.c_str(), F_OK) != 0; ++i) usleep(5000);
  std::shared_ptr<sim::Mixer> mixer = host.mixer(device);
  std::vector<int64_t> sent(kPackets);
  uint32_t seed = 1;
  for (auto _ : state) {
    BusyCores busy(state.range(0) != 0);
    for (int i = 0; i < kPackets; ++i) {
      const uint8_t midi[] = {0xB0, static_cast<uint8_t>(i >> 7 & 0x7F), static_cast<uint8_t>(i & 0x7F)};
      sent[i] = monotonicNs();
      mixer->sendHidi(midi, sizeof midi);
      pause(300, 700, &seed);
    }
  }
  const int exitCode = peer.wait(120000);
  std::ifstream in(results);
  std::vector<double> micros;
  int seq = 0;
  long long entered = 0;
  while (in >> seq >> entered)
    if (seq >= 0 && seq < kPackets) micros.push_back((entered - sent[seq]) / 1000.0);
  if (exitCode != 0 || micros.size() != static_cast<size_t>(kPackets))
    state.SkipWithError("the application did not get every packet");
  report(state, std::move(micros));
  published.stop();
  host.stop();
}
BENCHMARK(BM_HidiArrivalToCallbackInAnotherProcess)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The sender and the driver share this process; the mixer stamps arrivals on the kernel clock,
// whose real-time mode runs on the monotonic clock (its origin is measured once).
void BM_SendCallToPacketAtTheMixer(benchmark::State &state) {
  zvtest::TempRoot root;
  hostsim::KernelHost host;
  const int device = host.attach(sim::MixerVariant::normal);
  std::shared_ptr<sim::Mixer> mixer = host.mixer(device);
  void *handle = QZ17_open();
  const int64_t clockOffsetNs = monotonicNs() - static_cast<int64_t>(kmsim::Clock::instance().now()) * 100;
  mixer->messages().clearReceived();
  std::vector<int64_t> called(kPackets);
  uint32_t seed = 7;
  for (auto _ : state) {
    BusyCores busy(state.range(0) != 0);
    for (int i = 0; i < kPackets; ++i) {
      called[i] = monotonicNs();
      QZ17_send_control_change(handle, i >> 7 & 0x7F, i & 0x7F);
      // The next call would flush this one on the spot: wait until it went, then a little more.
      while (mixer->messages().receivedCount(kCmdHidiToDevice) < static_cast<uint64_t>(i + 1) &&
             monotonicNs() - called[i] < 1000000000LL)
        usleep(50);
      pause(50, 300, &seed);
    }
  }
  std::vector<double> micros;
  for (const auto &packet : mixer->messages().received()) {
    if (packet.bytes[0] != kCmdHidiToDevice || packet.bytes[5] != 3) continue;
    const int i = packet.bytes[7] << 7 | packet.bytes[8];
    if (i < kPackets) micros.push_back((static_cast<int64_t>(packet.time) * 100 + clockOffsetNs - called[i]) / 1000.0);
  }
  if (micros.size() != static_cast<size_t>(kPackets)) state.SkipWithError("the mixer did not get every packet");
  report(state, std::move(micros));
  QZ17_close(handle);
  host.stop();
}
BENCHMARK(BM_SendCallToPacketAtTheMixer)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
