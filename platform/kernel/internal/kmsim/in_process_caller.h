// A caller in this very process: regions are mapped with mmap here, handles are looked up in this
// process's Win32 handle table, and the calling thread is the current thread.
#pragma once

#include <atomic>
#include <functional>

#include "kmsim/caller_context.h"

namespace win32sim {
class SharedEvent;
}

namespace kmsim {

class InProcessCaller : public CallerContext {
 public:
  using EventResolver = std::function<NTSTATUS(uint64_t handle, std::shared_ptr<ExternalEvent> *event)>;
  // Without a resolver, handles are looked up in the Win32 stand-in's handle table (with their
  // granted access); a resolver stands for a handle table whose handles grant every right.
  explicit InProcessCaller(EventResolver resolver = {});

  NTSTATUS mapRegion(int fd, size_t size, uint64_t *userAddress) override;
  void unmapRegion(uint64_t userAddress, size_t size) override;
  NTSTATUS lookupEvent(uint64_t handle, uint32_t desiredAccess, std::shared_ptr<ExternalEvent> *event) override;
  uint64_t callingThreadId() override;
  int callingThreadPriority() override;
  void boostThread(uint64_t threadId) override;

  // The Windows priority this process's current thread reports as a caller (default normal).
  static void setCurrentThreadPriority(int windowsPriority);
  size_t boostRequests() const { return boostRequests_.load(); }

 private:
  EventResolver resolver_;
  std::atomic<size_t> boostRequests_{0};
};

// Looks a handle up in the Win32 stand-in's handle table of this process; the handle must grant
// every right in desiredAccess (STATUS_ACCESS_DENIED otherwise).
NTSTATUS lookupWin32Event(uint64_t handle, uint32_t desiredAccess, std::shared_ptr<ExternalEvent> *event);
// The kernel's view of a Win32 stand-in event (e.g. one rebuilt from a descriptor a remote client
// sent): set/reset/isSet/wait act on the shared event page.
std::shared_ptr<ExternalEvent> wrapSharedEvent(std::shared_ptr<win32sim::SharedEvent> event);

}  // namespace kmsim
