// A caller in this process: mmap here, handles from this process's Win32 handle table.
#include "kmsim/in_process_caller.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "win32sim/fifo_priorities.h"
#include "win32sim/handles.h"
#include "win32sim/object_export.h"
#include "wdm.h"

namespace kmsim {
namespace {

// Serves a caller living in this process: shared regions are mapped into this address space, event
// handles come from this process's Win32 handle table unless a resolver was given, and thread ids
// are Linux thread ids. The priority a thread reports is only the value setCurrentThreadPriority
// recorded for that thread, starting at normal. boostThread counts each boost request before
// trying a real-time raise.
thread_local int tlsWindowsPriority = kThreadPriorityNormal;

class SharedEventAdapter : public ExternalEvent {
 public:
  explicit SharedEventAdapter(std::shared_ptr<win32sim::SharedEvent> event) : event_(std::move(event)) {}
  void set() override { event_->set(); }
  void reset() override { event_->reset(); }
  bool isSet() const override { return event_->isSet(); }
  bool wait(uint32_t timeoutMs) override { return event_->wait(timeoutMs); }

 private:
  std::shared_ptr<win32sim::SharedEvent> event_;
};

}  // namespace

std::shared_ptr<ExternalEvent> wrapSharedEvent(std::shared_ptr<win32sim::SharedEvent> event) {
  if (!event) return nullptr;
  return std::make_shared<SharedEventAdapter>(std::move(event));
}

NTSTATUS lookupWin32Event(uint64_t handle, uint32_t desiredAccess, std::shared_ptr<ExternalEvent> *event) {
  DWORD granted = 0;
  auto object = win32sim::lookupHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), &granted);
  if (!object) return STATUS_INVALID_HANDLE;
  auto shared = std::dynamic_pointer_cast<win32sim::SharedEvent>(object);
  if (!shared) return STATUS_OBJECT_TYPE_MISMATCH;
  // Every requested access bit must be granted; asking for two bits when one is granted is denied.
  if ((granted & desiredAccess) != desiredAccess) return STATUS_ACCESS_DENIED;
  *event = wrapSharedEvent(std::move(shared));
  return STATUS_SUCCESS;
}

InProcessCaller::InProcessCaller(EventResolver resolver) : resolver_(std::move(resolver)) {}

NTSTATUS InProcessCaller::mapRegion(int fd, size_t size, uint64_t *userAddress) {
  // MAP_SHARED makes writes through this mapping visible to every other mapping of the same
  // descriptor.
  void *address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return STATUS_INSUFFICIENT_RESOURCES;
  *userAddress = reinterpret_cast<uint64_t>(address);
  return STATUS_SUCCESS;
}

void InProcessCaller::unmapRegion(uint64_t userAddress, size_t size) {
  munmap(reinterpret_cast<void *>(userAddress), size);
}

NTSTATUS InProcessCaller::lookupEvent(uint64_t handle, uint32_t desiredAccess, std::shared_ptr<ExternalEvent> *event) {
  // A resolver replaces the handle table lookup entirely and is not given the desired access.
  return resolver_ ? resolver_(handle, event) : lookupWin32Event(handle, desiredAccess, event);
}

uint64_t InProcessCaller::callingThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

int InProcessCaller::callingThreadPriority() { return tlsWindowsPriority; }

void InProcessCaller::setCurrentThreadPriority(int windowsPriority) { tlsWindowsPriority = windowsPriority; }

void InProcessCaller::boostThread(uint64_t threadId) {
  // Counted even when the raise below fails.
  boostRequests_.fetch_add(1);
  // Best effort: without the right to real-time scheduling the thread keeps its priority.
  (void)win32sim::raiseToRealTimeBoost(static_cast<int>(threadId));
}

}  // namespace kmsim
