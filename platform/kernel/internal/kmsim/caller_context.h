// The caller's side of a request. A caller's-context handler acts on the process and thread that
// sent the request: it maps regions into that process, takes references to events from that
// process's handle table and looks at the calling thread. Whoever calls into the framework for a
// client (the host, a test) makes the client's CallerContext current for the call with
// ScopedCallerContext. InProcessCaller serves a client in this process; the kernel host provides
// one for clients in other processes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ntdef.h"

namespace kmsim {

class ThreadObject;
// Drops the caller's own reference on a thread record it made (a driver may hold more).
struct ThreadObjectOwnerRelease {
  void operator()(ThreadObject *thread) const;
};

// A cross-process event as the kernel holds it once a handle has been resolved.
class ExternalEvent {
 public:
  virtual ~ExternalEvent() = default;
  virtual void set() = 0;
  virtual void reset() = 0;
  virtual bool isSet() const = 0;
  // True when signalled within timeoutMs (real time).
  virtual bool wait(uint32_t timeoutMs) = 0;
};

// Windows thread priorities (THREAD_PRIORITY_*) as a client reports them.
constexpr int kThreadPriorityNormal = 0;
constexpr int kThreadPriorityTimeCritical = 15;

class CallerContext : public std::enable_shared_from_this<CallerContext> {
 public:
  CallerContext();
  virtual ~CallerContext();
  CallerContext(const CallerContext &) = delete;
  CallerContext &operator=(const CallerContext &) = delete;

  // ---- what a kind of caller provides -----------------------------------------------------
  // Maps `size` bytes of the memory file `fd` (shared, read-write) into the caller's address
  // space; the address is only meaningful in the caller.
  virtual NTSTATUS mapRegion(int fd, size_t size, uint64_t *userAddress) = 0;
  virtual void unmapRegion(uint64_t userAddress, size_t size) = 0;
  // Resolves a handle of the caller's handle table to an event: STATUS_INVALID_HANDLE when the
  // handle names nothing, STATUS_OBJECT_TYPE_MISMATCH when it names something else,
  // STATUS_ACCESS_DENIED when the handle was not opened with every right in desiredAccess.
  virtual NTSTATUS lookupEvent(uint64_t handle, uint32_t desiredAccess, std::shared_ptr<ExternalEvent> *event) = 0;
  // The caller's thread the current call runs for, and its Windows priority.
  virtual uint64_t callingThreadId() = 0;
  virtual int callingThreadPriority() = 0;
  // The driver wrote the real-time priority into that thread's record: ask the scheduler for
  // real-time priority for it (best effort).
  virtual void boostThread(uint64_t threadId) = 0;

  // ---- what the platform does with it ------------------------------------------------------
  // The kernel thread record of the calling thread; created on first use, kept (at a stable
  // address) until this context goes, and longer while the driver holds references on it. Its priority byte follows callingThreadPriority().
  ThreadObject &callingThread();
  // Looks for records whose priority byte the driver set to the real-time value and passes each
  // such request on to boostThread once.
  void pollBoosts();

  // The context current on this thread, or null.
  static std::shared_ptr<CallerContext> current();

 private:
  std::mutex threadsMutex_;
  std::vector<std::unique_ptr<ThreadObject, ThreadObjectOwnerRelease>> threads_;
};

// Makes a caller current on this thread for its lifetime (nesting restores the previous one).
class ScopedCallerContext {
 public:
  explicit ScopedCallerContext(std::shared_ptr<CallerContext> caller);
  ~ScopedCallerContext();
  ScopedCallerContext(const ScopedCallerContext &) = delete;
  ScopedCallerContext &operator=(const ScopedCallerContext &) = delete;

 private:
  std::shared_ptr<CallerContext> previous_;
};

// Passes every live caller's pollBoosts (the host can call this from its own loop).
void pollThreadBoosts();

}  // namespace kmsim
