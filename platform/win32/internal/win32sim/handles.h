// The process-wide handle table and the base of every object a HANDLE can name. Other parts of the
// stand-in (processes, device files, SetupAPI lists) derive their objects from KernelObject and put
// them in the table with insertHandle; CloseHandle removes the entry, and the object goes away
// when the last reference (the table's or a waiter's) is dropped.
//
// Waiting: an object that can be waited on exposes one 32-bit futex word, 0 while not signalled
// and non-zero while signalled. A waiter sleeps on that word (futex_waitv for several objects), so
// whoever signals the object stores a non-zero value and wakes the word's waiters
// (signalWaitWord). tryAcquire lets an auto-reset object consume the signal atomically.
#pragma once

#include "minwindef.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace win32sim {

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject &) = delete;
  KernelObject &operator=(const KernelObject &) = delete;
  virtual ~KernelObject();

  // The futex word of a waitable object; nullptr for objects that cannot be waited on.
  virtual std::atomic<uint32_t> *waitWord() { return nullptr; }
  // True when the word lives in memory shared between processes (waits and wakes then use
  // non-private futexes).
  virtual bool waitWordShared() const { return false; }
  // Takes the object's signal if it is signalled. The default suits objects that stay signalled
  // (threads, processes, manual-reset events): it only tests the word.
  virtual bool tryAcquire();
  // Gives back a signal taken by tryAcquire, used when a wait for all objects took some of them
  // and then found another one unsignalled. Nothing to do for objects that stay signalled.
  virtual void undoAcquire() {}
};

// An object that becomes signalled once and stays so: thread and process objects. Whoever sees
// the end (the thread itself, a pidfd watcher) calls signal(), from any thread.
class SignalOnceObject : public KernelObject {
 public:
  std::atomic<uint32_t> *waitWord() override { return &signalled_; }
  void signal();
  bool isSignalled() const { return signalled_.load(std::memory_order_acquire) != 0; }

 private:
  std::atomic<uint32_t> signalled_{0};
};

// Stores 1 in the word and wakes every waiter on it (private futex unless shared).
void signalWaitWord(std::atomic<uint32_t> &word, bool shared);

// Access mask meaning "everything": the default for objects a process creates itself.
constexpr DWORD kAllAccess = 0xFFFFFFFFu;

// Puts the object in the table and returns its handle: a multiple of 4, never 0 or -1.
// Returns nullptr (and sets ERROR_NO_SYSTEM_RESOURCES) when the table is full or obj is null.
HANDLE insertHandle(std::shared_ptr<KernelObject> obj, DWORD grantedAccess = kAllAccess);

// The object behind a handle, or nullptr for an unknown, closed or pseudo handle. Does not set
// the last error. grantedAccess, when given, receives the access the handle was opened with.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle, DWORD *grantedAccess = nullptr);

// The object behind a handle as type T, or nullptr when the handle is unknown or names another
// kind of object.
template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle, DWORD *grantedAccess = nullptr) {
  return std::dynamic_pointer_cast<T>(lookupHandle(handle, grantedAccess));
}

}  // namespace win32sim
