// Device message round trip (DLL send → I/O control → command to the mixer → reply → caller) and
// HIDI arrival → MIDI data-ready wake-up in another process. Each reports p50 and p99 in
// microseconds.
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "control/device_messages.h"
#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"
#include "temp_root.h"

namespace {

void reportPercentiles(benchmark::State &state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Message 69 (firmware version): the driver writes command 1 and waits for the mixer's reply.
void BM_DeviceMessageRoundTrip(benchmark::State &state) {
  zvtest::TempRoot root;
  hostsim::KernelHost host;
  host.attach(sim::MixerVariant::normal);
  DeviceInterfaceWrapper *wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  uint8_t reply[kDeviceMessageReplyBytes];
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = SendDeviceMessage(wrapper, kDevMsgFirmwareVersion, kDevMsgGet, nullptr, reply);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    if (!ok) {
      state.SkipWithError("message failed");
      break;
    }
  }
  reportPercentiles(state, std::move(micros));
  uDeleteDeviceInterfaceWrapper(wrapper);
  host.stop();
}
BENCHMARK(BM_DeviceMessageRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The mixer sends one HIDI packet; a client process waiting on its MIDI data-ready event records
// when it woke. One packet at a time, so every wake-up belongs to one packet.
void BM_HidiArrivalToMidiWakeInAnotherProcess(benchmark::State &state) {
  constexpr int kRounds = 300;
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
  const std::string results = root.hostPath("wakes");
  zvtest::ChildProcess peer(zvtest::siblingProgram("message_peer"),
                            {"wake", std::to_string(kRounds), ready, results});
  for (int i = 0; i < 4000 && access(ready.c_str(), F_OK) != 0; ++i) usleep(5000);
  std::shared_ptr<sim::Mixer> mixer = host.mixer(device);
  std::vector<int64_t> sent;
  const uint8_t midi[] = {0xB0, 0x10, 0x40};
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      sent.push_back(monotonicNs());
      mixer->sendHidi(midi, sizeof midi);
      usleep(2000);  // the client has long woken before the next packet
    }
  }
  const int exitCode = peer.wait();
  std::ifstream in(results);
  std::vector<double> micros;
  long long woke = 0;
  for (size_t i = 0; i < sent.size() && (in >> woke); ++i) micros.push_back((woke - sent[i]) / 1000.0);
  if (exitCode != 0 || micros.size() != sent.size()) state.SkipWithError("the client did not see every packet");
  reportPercentiles(state, std::move(micros));
  published.stop();
  host.stop();
}
BENCHMARK(BM_HidiArrivalToMidiWakeInAnotherProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
