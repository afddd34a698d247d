// Output delivery per block, in one run: one client's copy into the ring against a plain memcpy of
// the same bytes, and four clients' compare-exchange mix of one block against a plain float add of
// the same samples. Regions of the bench's own, laid out as the driver lays out the shared ones.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "asio/asio_driver.h"

namespace {

constexpr uint32_t kRing = 15;

// A zeroed region that starts on a page, as the driver's mapped sections do (a ring frame is
// then never split across cache lines).
template <typename T>
struct PageRegion {
  explicit PageRegion(size_t bytes) : size(bytes / sizeof(T) + 1) {
    const size_t rounded = (size * sizeof(T) + 4095) / 4096 * 4096;
    base = static_cast<T *>(std::aligned_alloc(4096, rounded));
    std::memset(static_cast<void *>(base), 0, rounded);
  }
  ~PageRegion() { std::free(base); }
  PageRegion(const PageRegion &) = delete;
  PageRegion &operator=(const PageRegion &) = delete;
  T *data() { return base; }
  size_t size;
  T *base;
};

struct Regions {
  PageRegion<uint8_t> record{kRecordBufferBytes};
  PageRegion<float> clipped{kJoinedPlaybackBufferBytes};
  PageRegion<float> unclipped{kJoinedPlaybackBufferBytes};
  PageRegion<uint64_t> infoWords{kAsioInfoBytes};
  AsioInfo *info() { return reinterpret_cast<AsioInfo *>(infoWords.data()); }
};

int32_t noTimeInfo(int32_t, int32_t, void *, double *) { return 0; }
ASIOCallbacks gCallbacks{nullptr, nullptr, noTimeInfo, nullptr};

struct Client {
  AAsio *object = nullptr;
  ASIOBufferInfo infos[8] = {};
  // `clients`: the streaming clients the driver counted for each block, as the streaming thread
  // takes it at the block; more than one makes delivery mix.
  Client(Regions &r, int32_t blockFrames, uint32_t clients) {
    HRESULT hr = S_OK;
    object = static_cast<AAsio *>(AAsio::CreateInstance(nullptr, &hr));
    object->NonDelegatingAddRef();
    object->setSharedBuffers(r.record.data(), reinterpret_cast<uint8_t *>(r.clipped.data()),
                             reinterpret_cast<uint8_t *>(r.unclipped.data()), r.info(), 0);
    for (int c = 0; c < 8; ++c) infos[c] = ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}};
    object->createBuffers(infos, 8, blockFrames, &gCallbacks);
    object->setBlockClients(clients);
  }
  ~Client() { object->NonDelegatingRelease(); }
  void deliver(uint64_t p) {
    object->setClientProcessedBlockCount(p);
    object->setIsOutputDelivered(false);
    object->outputReady();
  }
};

double nanosecondsPerCall(const std::function<void()> &call, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

// The fastest of `batches` batches: on a shared machine preemption and the other core's traffic
// only ever add time, so the minimum is the figure that repeats.
double fastestNanosecondsPerCall(const std::function<void()> &call, int batches, int calls) {
  double fastest = nanosecondsPerCall(call, calls);
  for (int b = 1; b < batches; ++b) fastest = std::min(fastest, nanosecondsPerCall(call, calls));
  return fastest;
}

// The block size the buffer-length setting gives; createBuffers takes no other.
int32_t settingBlockFrames() { return 96; }

void BM_OneClientDeliveryVersusMemcpy(benchmark::State &state) {
  Regions r;
  asioinfo::writeWord(r.info(), offsetof(AsioInfo, ringBlocks), kRing);
  asioinfo::writeWord(r.info(), offsetof(AsioInfo, activeClientCount), 1);
  const int32_t block = settingBlockFrames();
  Client client(r, block, 1);
  std::vector<float> source(static_cast<size_t>(block) * 8, 0.5f);
  uint64_t p = 0;
  for (auto _ : state) client.deliver(p++);
  const double delivery = fastestNanosecondsPerCall([&] { client.deliver(p++); }, 100, 200);
  const double copy = fastestNanosecondsPerCall([&] {
    std::memcpy(r.clipped.data() + (p++ % kRing) * block * 8, source.data(), source.size() * 4);
    benchmark::ClobberMemory();
  }, 100, 200);
  state.counters["delivery_ns"] = delivery;
  state.counters["memcpy_ns"] = copy;
  state.counters["ratio"] = delivery / copy;
}

void BM_FourClientMixVersusFloatAdd(benchmark::State &state) {
  Regions r;
  asioinfo::writeWord(r.info(), offsetof(AsioInfo, ringBlocks), kRing);
  asioinfo::writeWord(r.info(), offsetof(AsioInfo, activeClientCount), 4);
  const int32_t block = settingBlockFrames();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Client>(r, block, 4));
  std::vector<float> source(static_cast<size_t>(block) * 8, 0.25f);
  uint64_t p = 0;
  auto mixBlock = [&] {
    for (auto &c : clients) c->deliver(p);
    ++p;
  };
  for (auto _ : state) mixBlock();
  const double mix = fastestNanosecondsPerCall(mixBlock, 100, 50);
  const double add = fastestNanosecondsPerCall([&] {
    float *target = r.unclipped.data() + (p++ % kRing) * block * 8;
    for (int c = 0; c < 4; ++c)
      for (size_t i = 0; i < source.size(); ++i) target[i] += source[i];
    benchmark::ClobberMemory();
  }, 100, 50);
  state.counters["mix_ns"] = mix;
  state.counters["float_add_ns"] = add;
  state.counters["ratio"] = mix / add;
}

BENCHMARK(BM_OneClientDeliveryVersusMemcpy)->Iterations(1000);
BENCHMARK(BM_FourClientMixVersusFloatAdd)->Iterations(1000);

}  // namespace

int main(int argc, char **argv) {
  // The buffer-length setting lives in a registry of the bench's own.
  char root[] = "/tmp/zv-delivery-bench-XXXXXX";
  if (mkdtemp(root) != nullptr) setenv("ZEROVANTA_ROOT", root, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
