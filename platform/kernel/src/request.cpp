// Framework requests: parameters, buffers, completion (exactly once) and reuse.
#include <algorithm>

#include "framework.h"
#include "irql.h"
#include "kmsim/bugcheck.h"
#include "wdf.h"

namespace kmsim {

Request::~Request() {
  if (file) file->dereference();
}

bool Request::complete(NTSTATUS newStatus, ULONG_PTR newInformation) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (completed) {
      reportBug("a request was completed twice");
      return false;
    }
    completed = true;
    needsReuse = true;
    status = newStatus;
    information = newInformation;
    completionParams.IoStatus.Status = newStatus;
    completionParams.IoStatus.Information = newInformation;
    completionParams.Type = format.type;
  }
  completedSignal.notify_all();
  return true;
}

void Request::waitCompleted() {
  std::unique_lock<std::mutex> lock(mutex);
  completedSignal.wait(lock, [this] { return completed; });
}

// A driver-created request ends: its completion routine runs, unless a synchronous sender waits.
void finishDriverRequest(Request &request, NTSTATUS status, ULONG_PTR information, IoTarget *target) {
  request.reference();
  // What this send asked for, taken before it completes: once complete, its sender may reuse the
  // request and send it again with other options and another routine.
  bool synchronous;
  PFN_WDF_REQUEST_COMPLETION_ROUTINE routine;
  WDFCONTEXT routineContext;
  {
    std::lock_guard<std::mutex> lock(request.mutex);
    synchronous = request.synchronous;
    routine = request.routine;
    routineContext = request.routineContext;
  }
  if (request.complete(status, information) && !synchronous && routine) {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    routine(request.handleAs<WDFREQUEST>(), target ? target->handleAs<WDFIOTARGET>() : nullptr,
            &request.completionParams, routineContext);
  }
  request.dereference();
}

namespace {

NTSTATUS retrieveBuffer(WDFREQUEST handle, size_t minimum, PVOID *buffer, size_t *length, bool input) {
  auto *request = Object::fromHandleAs<Request>(handle);
  if (!request || !buffer) return STATUS_INVALID_PARAMETER;
  *buffer = nullptr;
  if (length) *length = 0;
  {
    std::lock_guard<std::mutex> lock(request->mutex);
    if (request->completed) return STATUS_INTERNAL_ERROR;
  }
  WDF_REQUEST_TYPE type = request->parameters.Type;
  bool typeOk = type == WdfRequestTypeDeviceControl || type == WdfRequestTypeDeviceControlInternal ||
                (input ? type == WdfRequestTypeWrite : type == WdfRequestTypeRead);
  if (!typeOk || request->origin != Request::Origin::Client) return STATUS_INVALID_DEVICE_REQUEST;
  if (type == WdfRequestTypeDeviceControl &&
      METHOD_FROM_CTL_CODE(request->parameters.Parameters.DeviceIoControl.IoControlCode) == METHOD_NEITHER)
    return STATUS_INVALID_DEVICE_REQUEST;
  unsigned char *data = input ? request->inputBuffer : request->outputBuffer;
  size_t size = input ? request->inputLength : request->outputLength;
  if (size == 0 || size < minimum) return STATUS_BUFFER_TOO_SMALL;
  *buffer = data;
  if (length) *length = size;
  return STATUS_SUCCESS;
}

}  // namespace
}  // namespace kmsim

using namespace kmsim;

extern "C" {

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES RequestAttributes, WDFIOTARGET IoTarget, WDFREQUEST *Request) {
  if (!Request) return STATUS_INVALID_PARAMETER;
  *Request = nullptr;
  Object *defaultParent = currentDriver();
  if (IoTarget) {
    auto *target = Object::fromHandleAs<kmsim::IoTarget>(IoTarget);
    if (!target) return STATUS_INVALID_PARAMETER;
    // A request made for a target belongs with that target's device.
    if (kmsim::Device *device = target->device()) defaultParent = device;
  }
  kmsim::Request *request;
  NTSTATUS status = createObject(RequestAttributes, defaultParent, &request, kmsim::Request::Origin::Driver);
  if (!NT_SUCCESS(status)) return status;
  *Request = request->handleAs<WDFREQUEST>();
  return STATUS_SUCCESS;
}

NTSTATUS WdfRequestReuse(WDFREQUEST Request, PWDF_REQUEST_REUSE_PARAMS ReuseParams) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request || !ReuseParams || ReuseParams->Size != sizeof(WDF_REQUEST_REUSE_PARAMS))
    return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(request->mutex);
  if (request->inFlight) {
    reportBug("a request was reused while a target holds it");
    return STATUS_INVALID_DEVICE_STATE;
  }
  request->completed = false;
  request->needsReuse = false;
  request->status = ReuseParams->Status;
  request->information = 0;
  request->format = RequestFormat{};
  WDF_REQUEST_COMPLETION_PARAMS_INIT(&request->completionParams);
  request->timedOut = false;
  request->cancelRequested = false;
  request->synchronous = false;
  return STATUS_SUCCESS;
}

VOID WdfRequestGetParameters(WDFREQUEST Request, PWDF_REQUEST_PARAMETERS Parameters) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request || !Parameters || Parameters->Size != sizeof(WDF_REQUEST_PARAMETERS)) {
    reportBug("WdfRequestGetParameters with a bad argument");
    return;
  }
  *Parameters = request->parameters;
}

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST Request, size_t MinimumRequiredLength, PVOID *Buffer,
                                       size_t *Length) {
  return retrieveBuffer(Request, MinimumRequiredLength, Buffer, Length, true);
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST Request, size_t MinimumRequiredSize, PVOID *Buffer,
                                        size_t *Length) {
  return retrieveBuffer(Request, MinimumRequiredSize, Buffer, Length, false);
}

VOID WdfRequestCompleteWithInformation(WDFREQUEST Request, NTSTATUS Status, ULONG_PTR Information) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request) return;
  if (request->origin == kmsim::Request::Origin::Driver) {
    IoTarget *target;
    {
      std::lock_guard<std::mutex> lock(request->mutex);
      if (request->inFlight) {
        kmsim::reportBug("the driver completed a request that an I/O target holds");
        return;
      }
      target = request->sentTo ? request->sentTo : Object::fromHandleAs<IoTarget>(request->format.formattedFor);
    }
    finishDriverRequest(*request, Status, Information, target);
    return;
  }
  // The sender may free the request as soon as it sees the completion.
  request->reference();
  kmsim::Queue *queue = request->queue;
  if (request->complete(Status, Information) && queue) queue->requestCompleted(*request);
  request->dereference();
}

VOID WdfRequestComplete(WDFREQUEST Request, NTSTATUS Status) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request) return;
  ULONG_PTR information;
  {
    std::lock_guard<std::mutex> lock(request->mutex);
    information = request->information;
  }
  WdfRequestCompleteWithInformation(Request, Status, information);
}

VOID WdfRequestSetInformation(WDFREQUEST Request, ULONG_PTR Information) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request) return;
  std::lock_guard<std::mutex> lock(request->mutex);
  request->information = Information;
}

ULONG_PTR WdfRequestGetInformation(WDFREQUEST Request) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request) return 0;
  std::lock_guard<std::mutex> lock(request->mutex);
  return request->information;
}

NTSTATUS WdfRequestGetStatus(WDFREQUEST Request) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request) return STATUS_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(request->mutex);
  return request->status;
}

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST Request) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  return request && request->file ? request->file->handleAs<WDFFILEOBJECT>() : nullptr;
}

KPROCESSOR_MODE WdfRequestGetRequestorMode(WDFREQUEST Request) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  return request && request->origin == kmsim::Request::Origin::Client ? UserMode : KernelMode;
}

WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST Request) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  return request && request->queue ? request->queue->handleAs<WDFQUEUE>() : nullptr;
}

VOID WdfRequestSetCompletionRoutine(WDFREQUEST Request, PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine,
                                    WDFCONTEXT CompletionContext) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request) return;
  std::lock_guard<std::mutex> lock(request->mutex);
  request->routine = CompletionRoutine;
  request->routineContext = CompletionContext;
}

VOID WdfRequestGetCompletionParams(WDFREQUEST Request, PWDF_REQUEST_COMPLETION_PARAMS Params) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request || !Params) return;
  std::lock_guard<std::mutex> lock(request->mutex);
  *Params = request->completionParams;
}

}  // extern "C"
