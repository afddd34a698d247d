// The one clock of the kernel stand-in: interrupt time, tick counts, framework and kernel timers,
// wait time-outs and send time-outs all follow it (and so will the USB frame clock). It runs in
// real time (monotonic clock; callbacks on a clock thread) or in virtual time that only moves when
// a test or host calls advance (callbacks then run in the advancing thread, in due order, each
// seeing now() equal to its due time).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kmsim {

// 100 ns units, like the system's interrupt time.
constexpr uint64_t kTicksPerMillisecond = 10000;
// Where virtual time starts: ten seconds after boot.
constexpr uint64_t kVirtualTimeStart = 10ull * 1000 * kTicksPerMillisecond;

// A scheduled callback. The owner keeps the entry alive while it is scheduled; scheduling never
// allocates.
class ClockEntry {
 public:
  using Callback = void (*)(ClockEntry &entry);
  ClockEntry(Callback callback, void *context) : callback(callback), context(context) {}
  ClockEntry(const ClockEntry &) = delete;
  ClockEntry &operator=(const ClockEntry &) = delete;

  Callback callback;
  void *context;
  uint64_t due() const { return due_; }

 private:
  friend class Clock;
  uint64_t due_ = 0;
  ClockEntry *next_ = nullptr;
  bool queued_ = false;
};

class Clock {
 public:
  static Clock &instance();

  // Switching keeps scheduled entries at the same distance from now.
  void useRealTime();
  void useVirtualTime(uint64_t start = kVirtualTimeStart);
  bool isVirtual() const;

  uint64_t now() const;
  // Virtual time only: moves time forward, running every callback that becomes due.
  void advance(uint64_t ticks);
  void advanceTo(uint64_t time);
  void advanceMs(uint64_t milliseconds) { advance(milliseconds * kTicksPerMillisecond); }

  // Schedules (or moves) an entry; true when it was already scheduled.
  bool schedule(ClockEntry &entry, uint64_t due);
  // Removes a scheduled entry; true when it was scheduled (its callback will not run).
  bool cancel(ClockEntry &entry);
  // Due time of the earliest entry, or UINT64_MAX.
  uint64_t nextDue() const;
  // Returns once the entry's callback is not running (at once when called from that callback),
  // so its owner may free it after cancel.
  void waitForCallback(const ClockEntry &entry);

 private:
  Clock();
  void runRealTimeLoop();
  uint64_t realNow() const;
  void insertLocked(ClockEntry &entry, uint64_t due);
  bool removeLocked(ClockEntry &entry);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool virtual_ = false;
  uint64_t virtualNow_ = kVirtualTimeStart;
  void runEntry(std::unique_lock<std::mutex> &lock, ClockEntry *entry);

  ClockEntry *head_ = nullptr;
  bool threadStarted_ = false;
  const ClockEntry *running_ = nullptr;
  std::thread::id runningThread_;
  std::condition_variable callbackDone_;
};

}  // namespace kmsim
