// The IN completion's per-block processing against a plain memcpy of the same captured bytes, in
// one run: a transfer of exactly one block is processed again and again (de-interleaving into the
// record buffer, the OUT transfer's packets, one block boundary with its client wake-ups), for
// 48, 96 and 768-frame blocks and 1 and 4 clients.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "driver_harness.h"
#include "kmsim/host.h"

namespace {

constexpr ULONG kSlot = 0;

// One block's worth of transfer on slot 0, 6 frames in every packet.
void prepareTransfer(DeviceContext &ctx, uint32_t blockFrames) {
  const ULONG packets = blockFrames / 6;
  auto &in = reinterpret_cast<PURB>(ctx.stream.inUrbs[kSlot])->UrbIsochronousTransfer;
  in.NumberOfPackets = packets;
  in.StartFrame = 1000;
  for (ULONG i = 0; i < packets; ++i) {
    in.IsoPacket[i].Offset = 336 * i;
    in.IsoPacket[i].Length = 288;
  }
  auto *samples = reinterpret_cast<float *>(ctx.buffers.inTransferPool);
  for (ULONG i = 0; i < packets * 336 / 4; ++i) samples[i] = static_cast<float>(i);
}

double nanosecondsPerCall(const std::function<void()> &call, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

// Per block, in one run: the captured data's own work (de-interleaving, the OUT packets, the
// packet accounting: a pass that does not count towards the block), the whole completion with
// its block boundary, and a plain memcpy of the captured bytes. The boundary's cost is the
// difference: its fixed part plus one wake-up (priority check, event signal) per client.
void BM_InCompletionVersusMemcpy(benchmark::State &state) {
  const auto blockFrames = static_cast<uint32_t>(state.range(0));
  const auto clientCount = static_cast<int>(state.range(1));
  vorfluxtest::Bench bench;
  if (!NT_SUCCESS(bench.addAndStart())) {
    state.SkipWithError("device did not start");
    return;
  }
  std::vector<std::unique_ptr<vorfluxtest::Client>> clients;
  for (int i = 0; i < clientCount; ++i) {
    clients.push_back(std::make_unique<vorfluxtest::Client>(bench));
    if (!NT_SUCCESS(clients.back()->initBuffers())) {
      state.SkipWithError("buffers not initialised");
      return;
    }
  }
  DeviceContext &ctx = bench.context();
  setRequestedBlockFrames(&ctx, blockFrames);
  kmsim::drainWorkItems();
  prepareTransfer(ctx, blockFrames);
  const size_t bytes = static_cast<size_t>(blockFrames) * kCaptureFrameBytes;
  std::vector<uint8_t> source(ctx.buffers.inTransferPool, ctx.buffers.inTransferPool + bytes);
  std::vector<uint8_t> target(bytes);

  auto pass = [&](bool advance) {
    WdfSpinLockAcquire(ctx.stream.lock);
    benchmark::DoNotOptimize(processInTransfer(&ctx, kSlot, advance, true));
    WdfSpinLockRelease(ctx.stream.lock);
  };
  auto copy = [&] {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::ClobberMemory();
  };
  // The fastest batch of each: on a shared machine preemption and the other core's traffic only
  // ever add time, so the minimum is the figure that repeats.
  // The stream lock around each pass is the stand-in's (a checked handle and a mutex), dearer
  // than a kernel spin lock: it is measured on its own and the ratio is given without it too.
  auto lockOnly = [&] {
    WdfSpinLockAcquire(ctx.stream.lock);
    WdfSpinLockRelease(ctx.stream.lock);
  };
  double data = 1e18;
  double whole = 1e18;
  double plain = 1e18;
  double lock = 1e18;
  for (auto _ : state) {
    data = std::min(data, nanosecondsPerCall([&] { pass(false); }, 200));
    whole = std::min(whole, nanosecondsPerCall([&] { pass(true); }, 200));
    plain = std::min(plain, nanosecondsPerCall(copy, 200));
    lock = std::min(lock, nanosecondsPerCall(lockOnly, 200));
  }
  state.counters["data_ns"] = data;
  state.counters["memcpy_ns"] = plain;
  state.counters["data_ratio"] = data / plain;
  state.counters["lock_ns"] = lock;
  state.counters["data_ratio_no_lock"] = (data - lock) / plain;
  state.counters["whole_ns"] = whole;
  state.counters["boundary_ns"] = whole - data;
  state.counters["per_client_ns"] = (whole - data) / clientCount;
  for (auto &client : clients) client->close();
}
BENCHMARK(BM_InCompletionVersusMemcpy)
    ->ArgNames({"frames", "clients"})
    ->ArgsProduct({{48, 96, 768}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
