// The record KeGetCurrentThread returns for a thread. It is memory the platform owns: 1 KiB,
// zero apart from two bytes: the process base priority at kThreadBasePriorityOffset and the
// thread's current priority (as KeQueryPriorityThread reports it) at kThreadPriorityOffset.
// A driver that writes into the record stays inside it; writing the real-time value 31 at the
// priority offset asks the scheduler to run the thread at real-time priority (best effort).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ntdef.h"

namespace kmsim {

constexpr size_t kThreadRecordSize = 1024;
constexpr size_t kThreadBasePriorityOffset = 0x40;
// Where 64-bit Windows 10 keeps the priority byte of its thread object (KTHREAD.Priority): the
// record stands for the platform's object, so the offset is the platform's, not the driver's or
// the host's; a driver finds it by probing for the current priority.
constexpr size_t kThreadPriorityOffset = 0xC3;
constexpr KPRIORITY kRealTimePriority = 31;
// Base priority of a process of the normal priority class.
constexpr KPRIORITY kNormalClassBasePriority = 8;

// Kernel priority of a thread with a Windows thread priority in a normal-class process.
KPRIORITY kernelPriorityFor(int windowsPriority);

class CallerContext;

class ThreadObject {
 public:
  // owner: the caller whose thread this is (null for the platform's own threads).
  ThreadObject(CallerContext *owner, uint64_t threadId, int windowsPriority);
  ~ThreadObject();
  ThreadObject(const ThreadObject &) = delete;
  ThreadObject &operator=(const ThreadObject &) = delete;

  uint64_t threadId() const { return threadId_; }
  unsigned char *record() { return record_; }
  KPRIORITY priority() const { return priority_.load(std::memory_order_acquire); }
  // The client changed the thread's priority: the record and the reported priority follow.
  void setWindowsPriority(int windowsPriority);
  int windowsPriority() const { return windowsPriority_; }
  // True once when the driver has written the real-time value since the last look; the reported
  // priority then becomes the real-time one.
  bool takeBoostRequest();
  // takeBoostRequest, passing a request on to the owner's scheduler hook.
  void serviceBoost();

  // The record a PKTHREAD points at, or null (reported as a bug) if it is not one.
  static ThreadObject *fromRecord(const void *record);
  // The same without the bug report, for calls that take any kind of object.
  static ThreadObject *lookupRecord(const void *record);

  // Object references (ObReferenceObject) keep the record past its thread and its caller. The
  // owning caller holds one reference of its own; the record goes with the last one.
  // Both return the references left.
  long reference();
  long release();
  // The owning caller goes: boost requests no longer reach it; the record lives while referenced.
  void detachOwner();
  // Deleter for the owning caller's container: detaches and drops the owner's reference.
  struct OwnerRelease {
    void operator()(ThreadObject *thread) const;
  };

 private:
  alignas(64) unsigned char record_[kThreadRecordSize];
  std::atomic<CallerContext *> owner_;
  std::atomic<long> references_{1};
  uint64_t threadId_;
  int windowsPriority_;
  std::atomic<KPRIORITY> priority_;
};

}  // namespace kmsim
