/*
 * Runs the driver in-process and gives tests handles on it. A Bench loads the driver under virtual
 * time and adds a device whose USB attachment wraps a fresh simulated mixer; it then starts,
 * surprise-removes or removes that device. A Client opens one file on the bench's device with its
 * own in-process caller, and every call it makes runs inside a ScopedCallerContext so the driver
 * sees that caller. When the driver looks up an event handle, the caller resolves it through the
 * bench's EventTable. expectNothingLeft checks the platform's accounting once the device object is
 * gone.
 */
#include "driver_harness.h"

#include <gtest/gtest.h>

#include <thread>

#include "kmsim/accounting.h"
#include "kmsim/clock.h"
#include "usbsim/attached_device.h"

namespace vorfluxtest {

uint64_t EventTable::create() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::make_shared<TestEvent>());
  // Handles go up by 4 from 0x1000: the first event is 0x1000, the second 0x1004.
  return 0x1000 + 4 * (events_.size() - 1);
}

TestEvent &EventTable::event(uint64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // at() throws rather than reading past the table for a handle that was never created.
  return *events_.at((handle - 0x1000) / 4);
}

NTSTATUS EventTable::resolve(uint64_t handle, std::shared_ptr<kmsim::ExternalEvent> *event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handles below 0x1000, not on a 4 step, or past the table are refused with
  // STATUS_INVALID_HANDLE.
  if (handle < 0x1000 || handle % 4 != 0 || (handle - 0x1000) / 4 >= events_.size()) return STATUS_INVALID_HANDLE;
  *event = events_[(handle - 0x1000) / 4];
  return STATUS_SUCCESS;
}

Bench::Bench(sim::MixerVariant variant) : variant_(variant) {
  // Faults are cleared and virtual time is chosen before the driver loads, so DriverEntry already
  // runs under them.
  kmsim::clearFaults();
  kmsim::Clock::instance().useVirtualTime();
  EXPECT_EQ(kmsim::loadDriver(DriverEntry, "vorflux", &driver_), STATUS_SUCCESS);
}

Bench::~Bench() {
  kmsim::clearFaults();
  // Does nothing when a test has already removed and destroyed the device.
  removeAndDestroy();
  kmsim::unloadDriver(driver_);
}

NTSTATUS Bench::add() {
  auto mixer = std::make_shared<sim::Mixer>(variant_);
  // Kept so mixer() reaches the mixer of the last add.
  mixer_ = mixer;
  auto bus = std::make_shared<usbsim::AttachedDevice>(mixer);
  NTSTATUS status = kmsim::addDevice(driver_, bus, "USB\\VID_5A56&PID_0117\\1", &device_);
  // A refused add leaves no device, so removeAndDestroy then does nothing.
  if (!NT_SUCCESS(status)) device_ = nullptr;
  return status;
}

NTSTATUS Bench::start() { return kmsim::startDevice(device_); }

NTSTATUS Bench::addAndStart() {
  NTSTATUS status = add();
  return NT_SUCCESS(status) ? start() : status;
}

void Bench::surpriseRemove() {
  kmsim::surpriseRemove(device_);
  // Stops removeAndDestroy from removing the device a second time.
  removed_ = true;
}

void Bench::removeAndDestroy() {
  if (device_ == nullptr || destroyed_) return;
  // Queued work items finish before removal, so none runs against a device being torn down.
  kmsim::drainWorkItems();
  // Removal lets the device object go with its last handle (at once when none is open).
  if (!removed_) kmsim::removeDevice(device_);
  removed_ = true;
  destroyed_ = true;
  // A system worker may still hold its reference to a finished work item (a child of the device)
  // for a moment after drainWorkItems returns; the device object goes when it lets go.
  for (int spin = 0; spin < 1000000 && kmsim::liveDeviceCount() != 0; ++spin) std::this_thread::yield();
}

DeviceContext &Bench::context() const { return *GetDeviceContext(kmsim::deviceHandle(device_)); }

Client::Client(Bench &bench)
    : bench_(bench),
      caller_(std::make_shared<kmsim::InProcessCaller>(
          [&bench](uint64_t handle, std::shared_ptr<kmsim::ExternalEvent> *event) {
            // The lambda keeps a reference to the bench, so the bench must outlive every client.
            return bench.events().resolve(handle, event);
          })) {
  // The file is opened as this client's caller, which the driver sees as the opening process.
  kmsim::ScopedCallerContext scope(caller_);
  EXPECT_EQ(kmsim::openFile(bench.device(), &file_), STATUS_SUCCESS);
}

Client::~Client() { close(); }

void Client::close() {
  // close() may be called by a test and again by the destructor; the second call does nothing.
  if (file_ == nullptr) return;
  kmsim::ScopedCallerContext scope(caller_);
  kmsim::cleanupFile(file_);
  file_ = nullptr;
}

NTSTATUS Client::ioctl(ULONG code, const void *in, ULONG inLength, void *out, ULONG outLength, ULONG *bytes) {
  kmsim::ScopedCallerContext scope(caller_);
  ULONG returned = 0;
  NTSTATUS status = kmsim::deviceIoControl(file_, code, in, inLength, out, outLength, &returned);
  if (bytes != nullptr) *bytes = returned;
  return status;
}

NTSTATUS Client::initBuffers(uint64_t eventHandle, InitBuffersOut *out) {
  InitBuffersIn in{eventHandle};
  InitBuffersOut result{};
  // The event is recorded even when initialisation fails, so tests can still look it up.
  lastEvent_ = eventHandle;
  NTSTATUS status = ioctl(kIoCtlInitBuffers, &in, sizeof(in), &result, sizeof(result));
  if (out != nullptr) *out = result;
  return status;
}

NTSTATUS Client::initBuffers(InitBuffersOut *out) { return initBuffers(bench_.events().create(), out); }

NTSTATUS Client::getAsioInfo(uint64_t *address) {
  return ioctl(kIoCtlGetAsioInfo, nullptr, 0, address, sizeof(*address));
}

NTSTATUS Client::setupMidiEvent(uint64_t eventHandle) {
  return ioctl(kIoCtlSetupMidiEvent, &eventHandle, sizeof(eventHandle), nullptr, 0);
}

NTSTATUS Client::negotiate(bool commit, NegotiatePriorityOut *out) {
  NegotiatePriorityIn in{1, commit ? 1u : 0u};
  return ioctl(kIoCtlNegotiateThreadPriority, &in, sizeof(in), out, sizeof(*out));
}

NTSTATUS Client::registerPriorityThread() { return ioctl(kIoCtlRegisterPriorityThread, nullptr, 0, nullptr, 0); }

NTSTATUS Client::dispose() { return ioctl(kIoCtlDisposeOfBuffers, nullptr, 0, nullptr, 0); }

FileContext &Client::fileContext() const { return *GetFileContext(kmsim::fileObjectHandle(file_)); }

// Returns 0 when the driver's tag has no entry in the pool usage list.
size_t driverPoolAllocations() {
  for (const kmsim::PoolTagUsage &usage : kmsim::poolUsage()) {
    if (usage.tag == kVorfluxPoolTag) return usage.allocations;
  }
  return 0;
}

}  // namespace vorfluxtest

namespace vorfluxtest {
void expectNothingLeft() {
  const kmsim::MemoryAccounting memory = kmsim::memoryAccounting();
  EXPECT_EQ(memory.regions, 0u);
  EXPECT_EQ(memory.systemMappings, 0u);
  EXPECT_EQ(memory.userMappings, 0u);
  EXPECT_EQ(memory.systemMappingsFreedWithPages, 0u);
  // Event references held by the driver must all be dropped too, not only memory.
  EXPECT_EQ(kmsim::liveEventReferences(), 0u);
  EXPECT_EQ(driverPoolAllocations(), 0u);
  EXPECT_EQ(kmsim::liveDeviceCount(), 0u);
}
}  // namespace vorfluxtest
