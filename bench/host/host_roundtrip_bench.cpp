// One kIoCtlGetClientId from this process to the daemon vorfluxd and back: the cost of a device
// I/O control across processes. Reports p50 and p99 in microseconds.
#include <windows.h>

#include "child_process.h"
#include "first_interface.h"
#include "temp_root.h"
#include "vorflux/driver_interface.h"
#include "win32sim/device_rendezvous.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

namespace {

void BM_GetClientIdAcrossProcesses(benchmark::State &state) {
  zvtest::TempRoot root;
  zvtest::ChildProcess daemon(zvtest::siblingProgram("vorfluxd"), {});
  HANDLE device = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 5000 && device == INVALID_HANDLE_VALUE; ++i) {
    device = hosttest::openFirstInterface();
    if (device == INVALID_HANDLE_VALUE) ::usleep(2000);
  }
  if (device == INVALID_HANDLE_VALUE) {
    state.SkipWithError("vorfluxd did not serve the device");
    return;
  }
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    uint32_t id = 0;
    DWORD returned = 0;
    auto begin = std::chrono::steady_clock::now();
    BOOL ok = DeviceIoControl(device, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &returned, nullptr);
    auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("DeviceIoControl failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  CloseHandle(device);
  daemon.kill(SIGTERM);
  daemon.wait();
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_GetClientIdAcrossProcesses)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
