// The IN completion's per-block processing against a plain memcpy of the same captured bytes, in
// one run: a transfer of exactly one block is processed again and again (de-interleaving into the
// record buffer, one block boundary with its client wake-up, the OUT transfer's packets), and the
// ratio of the two times is reported for 48, 96 and 768-frame blocks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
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

void BM_InCompletionVersusMemcpy(benchmark::State &state) {
  const auto blockFrames = static_cast<uint32_t>(state.range(0));
  vorfluxtest::Bench bench;
  if (!NT_SUCCESS(bench.addAndStart())) {
    state.SkipWithError("device did not start");
    return;
  }
  {
    vorfluxtest::Client client(bench);
    if (!NT_SUCCESS(client.initBuffers())) {
      state.SkipWithError("buffers not initialised");
      return;
    }
    DeviceContext &ctx = bench.context();
    setRequestedBlockFrames(&ctx, blockFrames);
    kmsim::drainWorkItems();
    prepareTransfer(ctx, blockFrames);
    const size_t bytes = static_cast<size_t>(blockFrames) * kCaptureFrameBytes;
    std::vector<uint8_t> source(ctx.buffers.inTransferPool, ctx.buffers.inTransferPool + bytes);
    std::vector<uint8_t> target(bytes);

    auto process = [&] {
      WdfSpinLockAcquire(ctx.stream.lock);
      benchmark::DoNotOptimize(processInTransfer(&ctx, kSlot, true, true));
      WdfSpinLockRelease(ctx.stream.lock);
    };
    auto copy = [&] {
      std::memcpy(target.data(), source.data(), bytes);
      benchmark::ClobberMemory();
    };
    double engine = 0;
    double plain = 0;
    for (auto _ : state) {
      engine += nanosecondsPerCall(process, 200);
      plain += nanosecondsPerCall(copy, 200);
    }
    state.counters["engine_ns"] = engine / state.iterations();
    state.counters["memcpy_ns"] = plain / state.iterations();
    state.counters["ratio"] = engine / plain;
    client.close();
  }
}
BENCHMARK(BM_InCompletionVersusMemcpy)->Arg(48)->Arg(96)->Arg(768)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
