// Runs the vorflux driver in this process on the kernel and USB stand-ins with a simulated mixer:
// one bench is one loaded driver with one attached device; a client is one open handle with its own
// caller (its own address space views and thread records). Time is virtual, so the stream timer
// only moves when a test advances the clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "driver.h"
#include "kmsim/caller_context.h"
#include "kmsim/host.h"
#include "kmsim/in_process_caller.h"
#include "sim/mixer.h"

namespace vorfluxtest {

// An event the driver can be handed; it counts how often the driver signalled it.
class TestEvent : public kmsim::ExternalEvent {
 public:
  void set() override {
    if (onSet_) onSet_();
    sets_ += 1;
    signalled_ = true;
  }
  // Runs at each signal, before the waiter could see it: what a woken client would read.
  void onSet(std::function<void()> observer) { onSet_ = std::move(observer); }
  void reset() override { signalled_ = false; }
  bool isSet() const override { return signalled_; }
  bool wait(uint32_t) override { return signalled_; }
  int sets() const { return sets_; }

 private:
  std::atomic<int> sets_{0};
  std::atomic<bool> signalled_{false};
  std::function<void()> onSet_;
};

// The handle table of the test's clients: handle values name TestEvents.
class EventTable {
 public:
  uint64_t create();
  TestEvent &event(uint64_t handle);
  NTSTATUS resolve(uint64_t handle, std::shared_ptr<kmsim::ExternalEvent> *event);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<TestEvent>> events_;
};

// A handle value that names no event.
inline constexpr uint64_t kBogusHandle = 0xDEAD0;

class Bench {
 public:
  explicit Bench(sim::MixerVariant variant = sim::MixerVariant::normal);
  ~Bench();
  Bench(const Bench &) = delete;
  Bench &operator=(const Bench &) = delete;

  // Adds the device (EvtDriverDeviceAdd); false when the driver refused it.
  NTSTATUS add();
  // Prepares the hardware and powers the device up.
  NTSTATUS start();
  NTSTATUS addAndStart();
  void surpriseRemove();
  // Removes the device if it is still there; the device object goes with its last handle. Call it
  // once every client is closed.
  void removeAndDestroy();

  kmsim::Device *device() const { return device_; }
  DeviceContext &context() const;
  AsioInfo &info() const { return *context().info; }
  EventTable &events() { return events_; }
  // The simulated mixer of the last add().
  sim::Mixer &mixer() const { return *mixer_; }

 private:
  kmsim::Driver *driver_ = nullptr;
  kmsim::Device *device_ = nullptr;
  sim::MixerVariant variant_;
  std::shared_ptr<sim::Mixer> mixer_;
  bool removed_ = false;
  bool destroyed_ = false;
  EventTable events_;
};

class Client {
 public:
  // Opens a handle.
  explicit Client(Bench &bench);
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  NTSTATUS ioctl(ULONG code, const void *in, ULONG inLength, void *out, ULONG outLength, ULONG *bytes = nullptr);
  NTSTATUS initBuffers(uint64_t eventHandle, InitBuffersOut *out = nullptr);
  // Creates a fresh buffer-ready event and initialises with it.
  NTSTATUS initBuffers(InitBuffersOut *out = nullptr);
  NTSTATUS getAsioInfo(uint64_t *address);
  NTSTATUS setupMidiEvent(uint64_t eventHandle);
  NTSTATUS negotiate(bool commit, NegotiatePriorityOut *out);
  NTSTATUS registerPriorityThread();
  NTSTATUS dispose();
  void close();

  bool open() const { return file_ != nullptr; }
  FileContext &fileContext() const;
  kmsim::InProcessCaller &caller() const { return *caller_; }
  uint64_t lastBufferReadyEvent() const { return lastEvent_; }

 private:
  Bench &bench_;
  std::shared_ptr<kmsim::InProcessCaller> caller_;
  kmsim::FileObject *file_ = nullptr;
  uint64_t lastEvent_ = 0;
};

// Pool allocations of the driver's tag still outstanding.
size_t driverPoolAllocations();

}  // namespace vorfluxtest

namespace vorfluxtest {
// After the device object is gone: no region, mapping, event reference or pool block of the
// driver is left.
void expectNothingLeft();
}  // namespace vorfluxtest
