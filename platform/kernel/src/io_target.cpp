// I/O targets: state, requests in flight, sending with time-outs and cancellation, completion.
#include "framework.h"
#include "irql.h"
#include "kmsim/bugcheck.h"
#include "wdf.h"

namespace kmsim {
namespace {

// Asks the request's target to cancel it. While the target's startRequest has not returned the
// target cannot find the request yet, so the cancel waits for that return (see sendRequest).
void cancelSentRequest(Request &request);

}  // namespace

// Tracks the I/O a driver sends to a target and the target's started, stopped or deleted state.
// sendRequest records each request on the in-flight list with noteSent, arms an optional time-out
// and hands it to the target's startRequest. The target later calls completeSentRequest, which
// unlinks it with noteCompleted, runs the driver's completion and ends with completionFinished.
// stop and dispose cancel what is listed, then wait until both the in-flight count and the running
// completions reach zero. A request's mutex guards its send flags, the target's mutex guards the
// list and counters, and cancels reach the target with neither held.
IoTarget::IoTarget() : Object(ObjectKind::IoTarget) {}
IoTarget::~IoTarget() = default;

WDF_IO_TARGET_STATE IoTarget::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

size_t IoTarget::requestsInFlight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inFlightCount_;
}

NTSTATUS IoTarget::start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A deleted target never restarts; any other state becomes Started even if onStart then fails.
    if (state_ == WdfIoTargetDeleted) return STATUS_INVALID_DEVICE_STATE;
    state_ = WdfIoTargetStarted;
  }
  return onStart();
}

void IoTarget::stop(WDF_IO_TARGET_SENT_IO_ACTION action) {
  std::vector<Request *> toCancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a started target becomes stopped; a deleted one stays deleted.
    if (state_ == WdfIoTargetStarted) state_ = WdfIoTargetStopped;
    if (action == WdfIoTargetCancelSentIo) {
      for (Request *r = inFlight_; r; r = r->nextInFlight) {
        // Referenced under the lock so each request survives until it is cancelled below with the
        // lock released, since completing it takes this mutex again.
        r->reference();
        toCancel.push_back(r);
      }
    }
  }
  onStop(action);
  for (Request *r : toCancel) {
    cancelSentRequest(*r);
    r->dereference();
  }
  // Waiting needs passive level; any other action returns without waiting.
  if (action == WdfIoTargetCancelSentIo || action == WdfIoTargetWaitForSentIoToComplete) {
    if (!requireIrqlAtMost(PASSIVE_LEVEL, "WdfIoTargetStop waiting for sent I/O")) return;
    std::unique_lock<std::mutex> lock(mutex_);
    waitForSentIo(lock);
  }
}

void IoTarget::waitForSentIo(std::unique_lock<std::mutex> &lock) {
  // Requests already unlinked whose completion is still running count too.
  idle_.wait(lock, [this] { return inFlightCount_ == 0 && completionsRunning_ == 0; });
}

void IoTarget::dispose() {
  stop(WdfIoTargetCancelSentIo);
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = WdfIoTargetDeleted;
}

bool IoTarget::noteSent(Request &request, bool checkState) {
  std::lock_guard<std::mutex> lock(mutex_);
  // IGNORE_TARGET_STATE makes the caller pass false, so a stopped target still accepts the
  // request.
  if (checkState && state_ != WdfIoTargetStarted) return false;
  request.reference();  // the target's, until the completion has run
  request.previousInFlight = nullptr;
  // Pushed at the front of a doubly linked list threaded through the requests themselves.
  request.nextInFlight = inFlight_;
  if (inFlight_) inFlight_->previousInFlight = &request;
  inFlight_ = &request;
  ++inFlightCount_;
  return true;
}

void IoTarget::noteCompleted(Request &request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (request.previousInFlight) request.previousInFlight->nextInFlight = request.nextInFlight;
  else inFlight_ = request.nextInFlight;
  if (request.nextInFlight) request.nextInFlight->previousInFlight = request.previousInFlight;
  request.nextInFlight = request.previousInFlight = nullptr;
  --inFlightCount_;
  // Moved from in flight to running completions, so waitForSentIo keeps waiting until
  // completionFinished.
  ++completionsRunning_;
}

void IoTarget::completionFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  --completionsRunning_;
  idle_.notify_all();
}

namespace {

void cancelSentRequest(Request &request) {
  IoTarget *target;
  {
    std::lock_guard<std::mutex> lock(request.mutex);
    if (!request.inFlight) return;
    // The target cannot find the request yet; sendRequest delivers the cancel once startRequest
    // returns.
    if (request.starting) {
      request.cancelOnceStarted = true;
      return;
    }
    target = request.sentTo;
  }
  target->cancelRequest(request.handleAs<WDFREQUEST>());
}

void onSendTimeout(ClockEntry &entry) {
  auto *request = static_cast<Request *>(entry.context);
  {
    std::lock_guard<std::mutex> lock(request->mutex);
    if (!request->inFlight) return;
    // Marks the time-out so completeSentRequest reports STATUS_IO_TIMEOUT instead of
    // STATUS_CANCELLED.
    request->timedOut = true;
  }
  cancelSentRequest(*request);
}

uint64_t dueTimeFor(LONGLONG timeout);

}  // namespace

BOOLEAN sendRequest(Request &request, IoTarget &target, const WDF_REQUEST_SEND_OPTIONS *options) {
  ULONG flags = options ? options->Flags : 0;
  if ((flags & WDF_REQUEST_SEND_OPTION_SYNCHRONOUS) &&
      !requireIrqlAtMost(PASSIVE_LEVEL, "WdfRequestSend with WDF_REQUEST_SEND_OPTION_SYNCHRONOUS")) {
    request.status = STATUS_INVALID_DEVICE_REQUEST;
    return FALSE;
  }
  if (request.origin != Request::Origin::Driver) {
    reportBug("forwarding a client's request to an I/O target is not supported by the stand-in");
    request.status = STATUS_NOT_SUPPORTED;
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(request.mutex);
    if (request.inFlight) {
      reportBug("a request was sent while a target still holds it");
      return FALSE;
    }
    if (request.needsReuse) {
      reportBug("a completed request was sent again without WdfRequestReuse");
      return FALSE;
    }
  }
  // The send's own reference, dropped at the end, keeps the request alive even if its completion
  // runs before startRequest returns.
  request.reference();
  uint64_t sendNumber;
  {
    // In flight before the target records it: a stop that finds it in the target's list must be
    // able to cancel it.
    std::lock_guard<std::mutex> lock(request.mutex);
    request.inFlight = true;
    request.starting = true;
    request.cancelOnceStarted = false;
    // Numbers this send so the code after startRequest can tell whether the request was completed
    // and sent again meanwhile.
    sendNumber = ++request.sendNumber;
    request.sentTo = &target;
    request.timedOut = false;
    request.synchronous = (flags & WDF_REQUEST_SEND_OPTION_SYNCHRONOUS) != 0;
    request.status = STATUS_PENDING;
  }
  // A target not started refuses the request unless IGNORE_TARGET_STATE is set, leaving
  // STATUS_INVALID_DEVICE_STATE on it.
  if (!target.noteSent(request, !(flags & WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE))) {
    {
      std::lock_guard<std::mutex> lock(request.mutex);
      request.inFlight = false;
      request.starting = false;
      request.status = STATUS_INVALID_DEVICE_STATE;
    }
    request.dereference();
    return FALSE;
  }
  // A zero time-out arms no timer.
  if ((flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) && options->Timeout != 0) {
    request.timeoutEntry.callback = onSendTimeout;
    request.timeoutEntry.context = &request;
    Clock::instance().schedule(request.timeoutEntry, dueTimeFor(options->Timeout));
  }
  NTSTATUS status = target.startRequest(request.handleAs<WDFREQUEST>());
  if (!NT_SUCCESS(status)) {
    Clock::instance().cancel(request.timeoutEntry);
    // Waiting out a timer callback already running keeps it from cancelling a request the target
    // never took.
    Clock::instance().waitForCallback(request.timeoutEntry);
    // The counters pass through both steps as a completion would, so a stop waiting on them is
    // woken.
    target.noteCompleted(request);
    {
      std::lock_guard<std::mutex> lock(request.mutex);
      request.inFlight = false;
      request.starting = false;
      request.status = status;
    }
    target.completionFinished();
    request.dereference();  // the target's
    request.dereference();
    return FALSE;
  }
  bool cancelNow = false;
  {
    // Unless it was completed and sent again meanwhile (that send owns the flags now).
    std::lock_guard<std::mutex> lock(request.mutex);
    if (request.sendNumber == sendNumber) {
      request.starting = false;
      cancelNow = request.inFlight && request.cancelOnceStarted;
    }
  }
  // A cancel that arrived while starting is delivered now that the target can find the request.
  if (cancelNow) target.cancelRequest(request.handleAs<WDFREQUEST>());
  // This send's own option, not the request's flag: once an asynchronous send is completed, its
  // completion routine may already have reused the request and cleared or set that flag again.
  if (flags & WDF_REQUEST_SEND_OPTION_SYNCHRONOUS) request.waitCompleted();
  request.dereference();
  return TRUE;
}

RequestFormat &requestFormat(WDFREQUEST handle) {
  static RequestFormat none;
  auto *request = Object::fromHandleAs<Request>(handle);
  return request ? request->format : none;
}

WDF_REQUEST_COMPLETION_PARAMS &requestCompletionParams(WDFREQUEST handle) {
  static WDF_REQUEST_COMPLETION_PARAMS none;
  auto *request = Object::fromHandleAs<Request>(handle);
  return request ? request->completionParams : none;
}

void completeSentRequest(WDFREQUEST handle, NTSTATUS status, ULONG_PTR information) {
  auto *request = Object::fromHandleAs<Request>(handle);
  if (!request) return;
  IoTarget *target;
  {
    std::lock_guard<std::mutex> lock(request->mutex);
    if (!request->inFlight) {
      reportBug("an I/O target completed a request it does not hold");
      return;
    }
    target = request->sentTo;
  }
  // The timer is cancelled and a running callback waited for before inFlight is cleared, so
  // timedOut is final when read below.
  Clock::instance().cancel(request->timeoutEntry);
  Clock::instance().waitForCallback(request->timeoutEntry);
  {
    std::lock_guard<std::mutex> lock(request->mutex);
    request->inFlight = false;
    if (request->timedOut && status == STATUS_CANCELLED) status = STATUS_IO_TIMEOUT;
  }
  // Wakes Request::dispose waiting for the request to leave the target.
  request->completedSignal.notify_all();
  // Held across the driver's completion so the target's counters can still be updated after it.
  target->reference();
  target->noteCompleted(*request);
  finishDriverRequest(*request, status, information, target);
  target->completionFinished();
  request->dereference();  // the target's
  target->dereference();
}

void Request::dispose() {
  IoTarget *target = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (inFlight) target = sentTo;
  }
  if (!target) return;
  cancelSentRequest(*this);
  std::unique_lock<std::mutex> lock(mutex);
  // Blocks until the target completes the cancelled request.
  completedSignal.wait(lock, [this] { return !inFlight; });
}

namespace {

uint64_t dueTimeFor(LONGLONG timeout) {
  uint64_t now = Clock::instance().now();
  // Negative is relative: -50000 gives now plus 50000. Positive is absolute system time: a time
  // not yet reached adds the difference to now, any other is due now.
  if (timeout < 0) return now + static_cast<uint64_t>(-timeout);
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  return timeout > system.QuadPart ? now + static_cast<uint64_t>(timeout - system.QuadPart) : now;
}

}  // namespace
}  // namespace kmsim

using namespace kmsim;

extern "C" {

BOOLEAN WdfRequestSend(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_SEND_OPTIONS Options) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  auto *target = Object::fromHandleAs<IoTarget>(Target);
  if (!request || !target) return FALSE;
  // A wrong Size fails the send and leaves STATUS_INVALID_PARAMETER on the request.
  if (Options && Options->Size != sizeof(WDF_REQUEST_SEND_OPTIONS)) {
    std::lock_guard<std::mutex> lock(request->mutex);
    request->status = STATUS_INVALID_PARAMETER;
    return FALSE;
  }
  return sendRequest(*request, *target, Options);
}

BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST Request) {
  auto *request = Object::fromHandleAs<kmsim::Request>(Request);
  if (!request) return FALSE;
  {
    std::lock_guard<std::mutex> lock(request->mutex);
    // A request not in flight, or one already asked to cancel, returns FALSE.
    if (!request->inFlight || request->cancelRequested) return FALSE;
    request->cancelRequested = true;
  }
  cancelSentRequest(*request);
  return TRUE;
}

NTSTATUS WdfIoTargetStart(WDFIOTARGET IoTarget) {
  auto *target = Object::fromHandleAs<kmsim::IoTarget>(IoTarget);
  return target ? target->start() : STATUS_INVALID_HANDLE;
}

VOID WdfIoTargetStop(WDFIOTARGET IoTarget, WDF_IO_TARGET_SENT_IO_ACTION Action) {
  if (auto *target = Object::fromHandleAs<kmsim::IoTarget>(IoTarget)) target->stop(Action);
}

WDF_IO_TARGET_STATE WdfIoTargetGetState(WDFIOTARGET IoTarget) {
  auto *target = Object::fromHandleAs<kmsim::IoTarget>(IoTarget);
  // An invalid handle reports WdfIoTargetStateUndefined.
  return target ? target->state() : WdfIoTargetStateUndefined;
}

WDFDEVICE WdfIoTargetGetDevice(WDFIOTARGET IoTarget) {
  auto *target = Object::fromHandleAs<kmsim::IoTarget>(IoTarget);
  Device *device = target ? target->device() : nullptr;
  return device ? device->handleAs<WDFDEVICE>() : nullptr;
}

}  // extern "C"
