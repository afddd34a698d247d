// Framework I/O queues: parallel queues present each request at once in the thread that brings
// it; sequential queues present one at a time; power-managed queues hold requests while the
// device is out of D0 (asleep) and present them when it returns. A queue presents at the IRQL its
// execution level allows at most (its own attributes, else its device's): DISPATCH_LEVEL unless
// that level is passive, so a handler that would block at dispatch level on Windows fails here.
#include "framework.h"
#include "irql.h"
#include "kmsim/bugcheck.h"
#include "wdf.h"

namespace kmsim {

void Queue::present(Request &request) {
  request.queue = this;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool asleep = false;
    if (powerManaged && owner) {
      std::lock_guard<std::mutex> state(owner->stateMutex);
      asleep = owner->prepared && !owner->inD0 && !owner->gone;
    }
    bool wait = asleep || (config.DispatchType == WdfIoQueueDispatchSequential && busy_);
    if (wait) {
      held_.push_back(&request);
      return;
    }
    if (config.DispatchType == WdfIoQueueDispatchSequential) busy_ = true;
  }
  deliver(request);
}

void Queue::resume() {
  for (;;) {
    Request *next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (held_.empty()) return;
      if (config.DispatchType == WdfIoQueueDispatchSequential) {
        if (busy_) return;
        busy_ = true;
      }
      next = held_.front();
      held_.pop_front();
    }
    deliver(*next);
  }
}

size_t Queue::heldCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

void Queue::requestCompleted(Request &) {
  if (config.DispatchType != WdfIoQueueDispatchSequential) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
  }
  resume();
}

void Queue::deliver(Request &request) {
  WDFQUEUE queue = handleAs<WDFQUEUE>();
  WDFREQUEST handle = request.handleAs<WDFREQUEST>();
  const WDF_REQUEST_PARAMETERS &p = request.parameters;
  ScopedIrql irql(executionLevel() == WdfExecutionLevelPassive ? PASSIVE_LEVEL : DISPATCH_LEVEL);
  std::unique_lock<std::recursive_mutex> serial;
  if (owner && owner->synchronizationScope() == WdfSynchronizationScopeDevice)
    serial = std::unique_lock<std::recursive_mutex>(owner->callbackLock);
  switch (p.Type) {
    case WdfRequestTypeDeviceControl:
      if (config.EvtIoDeviceControl) {
        config.EvtIoDeviceControl(queue, handle, p.Parameters.DeviceIoControl.OutputBufferLength,
                                  p.Parameters.DeviceIoControl.InputBufferLength,
                                  p.Parameters.DeviceIoControl.IoControlCode);
        return;
      }
      break;
    case WdfRequestTypeDeviceControlInternal:
      if (config.EvtIoInternalDeviceControl) {
        config.EvtIoInternalDeviceControl(queue, handle, p.Parameters.DeviceIoControl.OutputBufferLength,
                                          p.Parameters.DeviceIoControl.InputBufferLength,
                                          p.Parameters.DeviceIoControl.IoControlCode);
        return;
      }
      break;
    case WdfRequestTypeRead:
      if (config.EvtIoRead) {
        config.EvtIoRead(queue, handle, p.Parameters.Read.Length);
        return;
      }
      break;
    case WdfRequestTypeWrite:
      if (config.EvtIoWrite) {
        config.EvtIoWrite(queue, handle, p.Parameters.Write.Length);
        return;
      }
      break;
    default:
      break;
  }
  if (config.EvtIoDefault) {
    config.EvtIoDefault(queue, handle);
    return;
  }
  // No handler for this kind of request: the framework fails it.
  if (serial.owns_lock()) serial.unlock();
  WdfRequestComplete(handle, STATUS_INVALID_DEVICE_REQUEST);
}

}  // namespace kmsim

using namespace kmsim;

extern "C" {

NTSTATUS WdfIoQueueCreate(WDFDEVICE Device, PWDF_IO_QUEUE_CONFIG Config, PWDF_OBJECT_ATTRIBUTES QueueAttributes,
                          WDFQUEUE *Queue) {
  auto *device = Object::fromHandleAs<kmsim::Device>(Device);
  if (!device || !Config || Config->Size != sizeof(WDF_IO_QUEUE_CONFIG)) return STATUS_INVALID_PARAMETER;
  if (Config->DispatchType != WdfIoQueueDispatchParallel && Config->DispatchType != WdfIoQueueDispatchSequential)
    return STATUS_NOT_SUPPORTED;
  if (Config->DefaultQueue && device->defaultQueue) return STATUS_INVALID_DEVICE_STATE;
  kmsim::Queue *queue;
  NTSTATUS status = createObject(QueueAttributes, device, &queue);
  if (!NT_SUCCESS(status)) return status;
  queue->config = *Config;
  queue->owner = device;
  queue->powerManaged = Config->PowerManaged != WdfFalse;
  device->queues.push_back(queue);
  if (Config->DefaultQueue) device->defaultQueue = queue;
  if (Queue) *Queue = queue->handleAs<WDFQUEUE>();
  return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE Queue) {
  auto *queue = Object::fromHandleAs<kmsim::Queue>(Queue);
  return queue && queue->owner ? queue->owner->handleAs<WDFDEVICE>() : nullptr;
}

}  // extern "C"
