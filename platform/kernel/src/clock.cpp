// The clock: a sorted intrusive list of entries; in real time a clock thread runs them when due,
// in virtual time advance() runs them in the advancing thread.
#include "kmsim/clock.h"

#include <sched.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "kmsim/bugcheck.h"
#include "win32sim/fifo_priorities.h"

namespace kmsim {

Clock &Clock::instance() {
  // Never destroyed: the clock thread may still run while the process exits.
  static Clock *clock = new Clock();
  return *clock;
}

Clock::Clock() = default;

uint64_t Clock::realNow() const {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

bool Clock::isVirtual() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return virtual_;
}

uint64_t Clock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return virtual_ ? virtualNow_ : realNow();
}

void Clock::useRealTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!virtual_) return;
  uint64_t from = virtualNow_, to = realNow();
  for (ClockEntry *e = head_; e; e = e->next_) e->due_ = e->due_ > from ? to + (e->due_ - from) : to;
  virtual_ = false;
  wake_.notify_all();
}

void Clock::useVirtualTime(uint64_t start) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t from = virtual_ ? virtualNow_ : realNow();
  for (ClockEntry *e = head_; e; e = e->next_) e->due_ = e->due_ > from ? start + (e->due_ - from) : start;
  virtual_ = true;
  virtualNow_ = start;
  wake_.notify_all();
}

void Clock::insertLocked(ClockEntry &entry, uint64_t due) {
  entry.due_ = due;
  entry.queued_ = true;
  ClockEntry **link = &head_;
  // Entries with the same due time run in the order they were scheduled.
  while (*link && (*link)->due_ <= due) link = &(*link)->next_;
  entry.next_ = *link;
  *link = &entry;
}

bool Clock::removeLocked(ClockEntry &entry) {
  if (!entry.queued_) return false;
  for (ClockEntry **link = &head_; *link; link = &(*link)->next_) {
    if (*link == &entry) {
      *link = entry.next_;
      entry.next_ = nullptr;
      entry.queued_ = false;
      return true;
    }
  }
  return false;
}

bool Clock::schedule(ClockEntry &entry, uint64_t due) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool wasQueued = removeLocked(entry);
  insertLocked(entry, due);
  if (!virtual_ && !threadStarted_) {
    threadStarted_ = true;
    std::thread([this] { runRealTimeLoop(); }).detach();
  }
  wake_.notify_all();
  return wasQueued;
}

bool Clock::cancel(ClockEntry &entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  return removeLocked(entry);
}

uint64_t Clock::nextDue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return head_ ? head_->due_ : UINT64_MAX;
}

void Clock::advance(uint64_t ticks) {
  uint64_t target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = virtualNow_ + ticks;
  }
  advanceTo(target);
}

void Clock::advanceTo(uint64_t time) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!virtual_) {
    lock.unlock();
    reportBug("the clock was advanced while it runs in real time");
    return;
  }
  while (head_ && head_->due_ <= time) {
    ClockEntry *entry = head_;
    head_ = entry->next_;
    entry->next_ = nullptr;
    entry->queued_ = false;
    if (entry->due_ > virtualNow_) virtualNow_ = entry->due_;
    runEntry(lock, entry);
    if (!virtual_) return;
  }
  if (time > virtualNow_) virtualNow_ = time;
}

void Clock::runRealTimeLoop() {
  // This thread is the host controller and the DPCs it runs: on Windows both preempt every
  // thread, the time-critical audio threads included. Best effort: without the right to
  // real-time scheduling it runs as an ordinary thread.
  sched_param param{};
  param.sched_priority = win32sim::kHardwareFifoPriority;
  (void)sched_setscheduler(0, SCHED_FIFO, &param);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (virtual_ || !head_) {
      wake_.wait(lock);
      continue;
    }
    uint64_t now = realNow();
    if (head_->due_ > now) {
      wake_.wait_for(lock, std::chrono::nanoseconds((head_->due_ - now) * 100));
      continue;
    }
    ClockEntry *entry = head_;
    head_ = entry->next_;
    entry->next_ = nullptr;
    entry->queued_ = false;
    runEntry(lock, entry);
  }
}

void Clock::runEntry(std::unique_lock<std::mutex> &lock, ClockEntry *entry) {
  running_ = entry;
  runningThread_ = std::this_thread::get_id();
  lock.unlock();
  entry->callback(*entry);
  lock.lock();
  running_ = nullptr;
  runningThread_ = std::thread::id();
  callbackDone_.notify_all();
}

void Clock::waitForCallback(const ClockEntry &entry) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (runningThread_ == std::this_thread::get_id()) return;
  callbackDone_.wait(lock, [&] { return running_ != &entry; });
}

}  // namespace kmsim
