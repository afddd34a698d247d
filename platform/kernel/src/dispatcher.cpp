// Dispatcher objects: kernel events and timers in driver memory, cross-process event objects, and
// waits with time-outs on the stand-in's clock. One dispatcher lock guards every in-process
// signal state, as in the kernel.
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>

#include "event_object.h"
#include "irql.h"
#include "kmsim/bugcheck.h"
#include "kmsim/clock.h"
#include "wdm.h"

namespace kmsim {
namespace {

constexpr UCHAR kEventNotification = 0;
constexpr UCHAR kEventSynchronization = 1;
constexpr UCHAR kTimerNotification = 8;
constexpr UCHAR kDpcType = 19;
constexpr UCHAR kInitialized = 0x5A;  // Signalling byte of objects set up by KeInitialize*

std::mutex gDispatcherLock;
std::condition_variable gSignalled;

// The clock entry of a KTIMER lives in the timer's own storage after its header.
static_assert(sizeof(ClockEntry) <= sizeof(KTIMER) - offsetof(KTIMER, DueTime));
ClockEntry *timerEntry(PKTIMER timer) { return reinterpret_cast<ClockEntry *>(&timer->DueTime); }

bool initialized(const DISPATCHER_HEADER &header) { return header.Signalling == kInitialized; }

void onKernelTimerDue(ClockEntry &entry) {
  auto *timer = reinterpret_cast<PKTIMER>(reinterpret_cast<char *>(&entry) - offsetof(KTIMER, DueTime));
  auto *dpc = static_cast<PKDPC>(entry.context);
  {
    std::lock_guard<std::mutex> lock(gDispatcherLock);
    timer->Header.SignalState = 1;
  }
  gSignalled.notify_all();
  if (dpc && dpc->DeferredRoutine) {
    ScopedIrql irql(DISPATCH_LEVEL);
    dpc->DeferredRoutine(dpc, dpc->DeferredContext, dpc->SystemArgument1, dpc->SystemArgument2);
  }
}

uint64_t dueFrom(LONGLONG time) {
  uint64_t now = Clock::instance().now();
  if (time <= 0) return now + static_cast<uint64_t>(-time);
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  return time > system.QuadPart ? now + static_cast<uint64_t>(time - system.QuadPart) : now;
}

struct WaitDeadline {
  bool expired = false;
};

void onWaitDeadline(ClockEntry &entry) {
  {
    std::lock_guard<std::mutex> lock(gDispatcherLock);
    static_cast<WaitDeadline *>(entry.context)->expired = true;
  }
  gSignalled.notify_all();
}

// Waits on an in-process dispatcher object (header) until signalled or until the time-out.
NTSTATUS waitDispatcher(DISPATCHER_HEADER *header, const LARGE_INTEGER *timeout) {
  Clock &clock = Clock::instance();
  bool bounded = timeout != nullptr;
  uint64_t deadline = bounded ? dueFrom(timeout->QuadPart) : 0;
  WaitDeadline state;
  ClockEntry deadlineEntry(onWaitDeadline, &state);
  bool virtualTime = clock.isVirtual();
  if (bounded && virtualTime && timeout->QuadPart != 0) clock.schedule(deadlineEntry, deadline);
  NTSTATUS result;
  {
    std::unique_lock<std::mutex> lock(gDispatcherLock);
    for (;;) {
      if (header && header->SignalState != 0) {
        if (header->Type == kEventSynchronization) header->SignalState = 0;
        result = STATUS_SUCCESS;
        break;
      }
      if (bounded && (timeout->QuadPart == 0 || state.expired || (!virtualTime && clock.now() >= deadline))) {
        result = STATUS_TIMEOUT;
        break;
      }
      if (bounded && !virtualTime) {
        gSignalled.wait_for(lock, std::chrono::nanoseconds((deadline - clock.now()) * 100));
      } else {
        gSignalled.wait(lock);
      }
    }
  }
  if (bounded && virtualTime) {
    clock.cancel(deadlineEntry);
    clock.waitForCallback(deadlineEntry);
  }
  return result;
}

NTSTATUS waitExternal(EventObject &event, const LARGE_INTEGER *timeout) {
  if (!timeout) {
    while (!event.event->wait(1000)) {
    }
    return STATUS_SUCCESS;
  }
  if (timeout->QuadPart == 0) return event.event->isSet() ? STATUS_SUCCESS : STATUS_TIMEOUT;
  Clock &clock = Clock::instance();
  uint64_t deadline = dueFrom(timeout->QuadPart);
  // The event lives outside the dispatcher lock; look at it in short real-time steps so that a
  // virtual deadline is noticed too.
  while (clock.now() < deadline) {
    if (event.event->wait(1)) return STATUS_SUCCESS;
  }
  return event.event->isSet() ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

// A wait that may block (no time-out or a non-zero one) is allowed at most at APC_LEVEL.
bool checkWaitIrql(const LARGE_INTEGER *timeout, const char *call) {
  if (timeout && timeout->QuadPart == 0) return true;
  return requireIrqlAtMost(APC_LEVEL, call);
}

}  // namespace
}  // namespace kmsim

using namespace kmsim;

extern "C" {

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  std::lock_guard<std::mutex> lock(gDispatcherLock);
  std::memset(Event, 0, sizeof(*Event));
  Event->Header.Type = Type == SynchronizationEvent ? kEventSynchronization : kEventNotification;
  Event->Header.Signalling = kInitialized;
  Event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
  Event->Header.SignalState = State ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
  if (EventObject *external = asEventObject(Event)) {
    LONG previous = external->event->isSet() ? 1 : 0;
    external->event->set();
    if (auto owner = external->owner.lock()) owner->pollBoosts();
    return previous;
  }
  if (!initialized(Event->Header)) {
    reportBug("KeSetEvent on an event that was never initialised");
    return 0;
  }
  LONG previous;
  {
    std::lock_guard<std::mutex> lock(gDispatcherLock);
    previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
  }
  gSignalled.notify_all();
  return previous;
}

LONG KeResetEvent(PRKEVENT Event) {
  if (EventObject *external = asEventObject(Event)) {
    LONG previous = external->event->isSet() ? 1 : 0;
    external->event->reset();
    return previous;
  }
  if (!initialized(Event->Header)) {
    reportBug("KeResetEvent on an event that was never initialised");
    return 0;
  }
  std::lock_guard<std::mutex> lock(gDispatcherLock);
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return previous;
}

VOID KeClearEvent(PRKEVENT Event) { (void)KeResetEvent(Event); }

LONG KeReadStateEvent(PRKEVENT Event) {
  if (EventObject *external = asEventObject(Event)) return external->event->isSet() ? 1 : 0;
  std::lock_guard<std::mutex> lock(gDispatcherLock);
  return Event->Header.SignalState;
}

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
  std::memset(Dpc, 0, sizeof(*Dpc));
  Dpc->Type = kDpcType;
  Dpc->DeferredRoutine = DeferredRoutine;
  Dpc->DeferredContext = DeferredContext;
}

VOID KeInitializeTimer(PKTIMER Timer) {
  std::memset(Timer, 0, sizeof(*Timer));
  Timer->Header.Type = kTimerNotification;
  Timer->Header.Signalling = kInitialized;
  Timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
  new (timerEntry(Timer)) ClockEntry(onKernelTimerDue, nullptr);
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
  if (!initialized(Timer->Header) || Timer->Header.Type != kTimerNotification) {
    reportBug("KeSetTimer on a timer that was never initialised");
    return FALSE;
  }
  ClockEntry *entry = timerEntry(Timer);
  bool wasSet = Clock::instance().cancel(*entry);
  {
    std::lock_guard<std::mutex> lock(gDispatcherLock);
    Timer->Header.SignalState = 0;
  }
  entry->context = Dpc;
  Clock::instance().schedule(*entry, dueFrom(DueTime.QuadPart));
  return wasSet ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
  if (!initialized(Timer->Header)) return FALSE;
  return Clock::instance().cancel(*timerEntry(Timer)) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
  std::lock_guard<std::mutex> lock(gDispatcherLock);
  return Timer->Header.SignalState != 0 ? TRUE : FALSE;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout) {
  if (!checkWaitIrql(Timeout, "KeWaitForSingleObject with a time-out other than zero")) return STATUS_TIMEOUT;
  if (EventObject *external = asEventObject(Object)) return waitExternal(*external, Timeout);
  auto *header = static_cast<DISPATCHER_HEADER *>(Object);
  if (!header || !initialized(*header)) {
    reportBug("KeWaitForSingleObject on an object that was never initialised");
    return STATUS_INVALID_PARAMETER;
  }
  return waitDispatcher(header, Timeout);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
  if (!checkWaitIrql(Interval, "KeDelayExecutionThread")) return STATUS_SUCCESS;
  if (!Interval) return STATUS_INVALID_PARAMETER;
  waitDispatcher(nullptr, Interval);
  return STATUS_SUCCESS;
}

}  // extern "C"
