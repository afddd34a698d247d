// Heap allocations of the streaming thread per block: one host streams in real time through AAsio,
// the kernel driver and the simulated mixer in this process; every operator new made on the
// streaming thread between its 100th and its 1100th buffer switch is counted. Prints the count and
// the count per block (0 is the goal).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "control/buffer_setting.h"
#include "hostsim/kernel_host.h"
#include "stream_host.h"

namespace {

thread_local bool tCounting = false;
std::atomic<size_t> gAllocations{0};

}  // namespace

void *operator new(size_t size) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kFirstCounted = 100;
constexpr int kCountedBlocks = 1000;

// Switches the streaming thread's counting on at switch 100 and off at switch 1100 (the counting
// runs through the thread's whole loop between them, not only the host's callback).
void (*gInnerSwitch)(int32_t, ASIOBool) = nullptr;
void countingSwitch(int32_t index, ASIOBool direct) {
  const int n = asiostream::host(0).switches.load();
  tCounting = n >= kFirstCounted && n < kFirstCounted + kCountedBlocks;
  gInnerSwitch(index, direct);
}

}  // namespace

int main() {
  char root[] = "/tmp/zv-allocation-bench-XXXXXX";
  if (mkdtemp(root) != nullptr) setenv("ZEROVANTA_ROOT", root, 1);
  hostsim::KernelHost kernel;
  kernel.attach(sim::MixerVariant::normal);
  DeviceInterfaceWrapper *monitor = uCreateQuilAudioDeviceInterfaceWrapper(false);
  QZ17_set_buffer_millisecs(monitor, 8);

  asiostream::StreamHost &h = asiostream::host(0);
  h.value = 0.5f;
  if (!h.create(0)) return 1;
  gInnerSwitch = h.callbacks.bufferSwitch;
  h.callbacks.bufferSwitch = countingSwitch;
  h.callbacks.bufferSwitchTimeInfo = nullptr;
  if (h.createBuffers() != ASE_OK || h.driver->start() != ASE_OK) return 1;
  const bool done = asiostream::waitFor(30, [&] { return h.switches.load() >= kFirstCounted + kCountedBlocks + 1; });
  h.release();
  uDeleteDeviceInterfaceWrapper(monitor);
  kernel.stop();
  if (!done) {
    std::printf("streaming did not reach %d blocks\n", kFirstCounted + kCountedBlocks);
    return 1;
  }
  const size_t allocations = gAllocations.load();
  std::printf("streaming thread: %zu heap allocations in %d blocks (%.3f per block)\n", allocations, kCountedBlocks,
              static_cast<double>(allocations) / kCountedBlocks);
  return allocations == 0 ? 0 : 1;
}
