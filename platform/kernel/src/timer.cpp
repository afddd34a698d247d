// Framework timers on the clock: one-shot or periodic; callbacks at dispatch level (passive when
// the parent asks for passive execution).
#include "framework.h"
#include "irql.h"
#include "kmsim/bugcheck.h"
#include "wdf.h"

namespace kmsim {
namespace {

uint64_t dueFromTimeout(LONGLONG dueTime) {
  uint64_t now = Clock::instance().now();
  if (dueTime <= 0) return now + static_cast<uint64_t>(-dueTime);
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  return dueTime > system.QuadPart ? now + static_cast<uint64_t>(dueTime - system.QuadPart) : now;
}

void onTimerDue(ClockEntry &entry) {
  auto *timer = static_cast<Timer *>(entry.context);
  if (timer->isDeleted()) return;
  timer->reference();
  if (timer->config.Period != 0)
    Clock::instance().schedule(entry, entry.due() + timer->config.Period * kTicksPerMillisecond);
  Device *device = timer->device();
  std::unique_lock<std::recursive_mutex> serial;
  if (timer->config.AutomaticSerialization && device &&
      device->synchronizationScope() == WdfSynchronizationScopeDevice)
    serial = std::unique_lock<std::recursive_mutex>(device->callbackLock);
  {
    ScopedIrql irql(timer->executionLevel() == WdfExecutionLevelPassive ? PASSIVE_LEVEL : DISPATCH_LEVEL);
    timer->config.EvtTimerFunc(timer->handleAs<WDFTIMER>());
  }
  if (serial.owns_lock()) serial.unlock();
  timer->dereference();
}

}  // namespace

Timer::Timer() : Object(ObjectKind::Timer), entry(onTimerDue, this) {}

void Timer::dispose() {
  Clock::instance().cancel(entry);
  Clock::instance().waitForCallback(entry);
  // A periodic timer may have re-armed itself while its callback ran.
  Clock::instance().cancel(entry);
}

}  // namespace kmsim

using namespace kmsim;

extern "C" {

NTSTATUS WdfTimerCreate(PWDF_TIMER_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes, WDFTIMER *Timer) {
  if (!Config || Config->Size != sizeof(WDF_TIMER_CONFIG) || !Config->EvtTimerFunc || !Timer)
    return STATUS_INVALID_PARAMETER;
  if (!Attributes || !Attributes->ParentObject) return STATUS_INVALID_PARAMETER;
  kmsim::Timer *timer;
  NTSTATUS status = createObject(Attributes, nullptr, &timer);
  if (!NT_SUCCESS(status)) return status;
  timer->config = *Config;
  *Timer = timer->handleAs<WDFTIMER>();
  return STATUS_SUCCESS;
}

BOOLEAN WdfTimerStart(WDFTIMER Timer, LONGLONG DueTime) {
  auto *timer = Object::fromHandleAs<kmsim::Timer>(Timer);
  if (!timer || timer->isDeleted()) return FALSE;
  return Clock::instance().schedule(timer->entry, dueFromTimeout(DueTime)) ? TRUE : FALSE;
}

BOOLEAN WdfTimerStop(WDFTIMER Timer, BOOLEAN Wait) {
  auto *timer = Object::fromHandleAs<kmsim::Timer>(Timer);
  if (!timer) return FALSE;
  bool wasSet = Clock::instance().cancel(timer->entry);
  if (Wait) {
    if (requireIrqlAtMost(PASSIVE_LEVEL, "WdfTimerStop with Wait")) Clock::instance().waitForCallback(timer->entry);
  }
  return wasSet ? TRUE : FALSE;
}

WDFOBJECT WdfTimerGetParentObject(WDFTIMER Timer) {
  auto *timer = Object::fromHandleAs<kmsim::Timer>(Timer);
  return timer && timer->parent() ? timer->parent()->handle() : nullptr;
}

}  // extern "C"
