// I/O targets and requests sent to them. The kernel stand-in carries out WdfRequestSend,
// WdfIoTargetStart/Stop, time-outs and cancellation; a target kind (the device's lower stack, a
// USB pipe, ...) derives from IoTarget and only starts and cancels the requests it is given, then
// completes each exactly once with completeSentRequest.
#pragma once

#include <condition_variable>
#include <mutex>

#include "kmsim/object.h"

namespace kmsim {

class Request;

// What a format call (e.g. a USB stand-in's WdfUsbTargetPipeFormatRequestForUrb) stored in a
// request for its target. WdfRequestReuse clears it.
struct RequestFormat {
  WDF_REQUEST_TYPE type = WdfRequestTypeNoFormat;
  ULONG ioControlCode = 0;
  WDFMEMORY memory = nullptr;  // e.g. the memory object holding a transfer block
  PVOID buffer = nullptr;
  size_t offset = 0;
  size_t length = 0;
  PVOID targetData[4] = {};  // free for the formatting stand-in (the pipe, the transfer block)
  WDFIOTARGET formattedFor = nullptr;
};

class IoTarget : public Object {
 public:
  ~IoTarget() override;

  WDF_IO_TARGET_STATE state() const;
  NTSTATUS start();
  void stop(WDF_IO_TARGET_SENT_IO_ACTION action);
  size_t requestsInFlight() const;

  // The target kind's part, called by WdfRequestSend with the request accepted by the kernel
  // stand-in (target started, request not in flight). Return STATUS_PENDING when the request is
  // now the target's (it completes through completeSentRequest, possibly before startRequest
  // returns), or a failure status when it was not taken (WdfRequestSend returns FALSE).
  virtual NTSTATUS startRequest(WDFREQUEST request) = 0;
  // Asks that a request the target holds completes soon (normally with STATUS_CANCELLED). Called
  // for WdfIoTargetStop with cancel, WdfRequestCancelSentRequest and send time-outs, from any
  // thread; a request that already completed must be tolerated (ignore it).
  virtual void cancelRequest(WDFREQUEST request) = 0;

 protected:
  IoTarget();
  // Hooks run by WdfIoTargetStart / WdfIoTargetStop after the state changes.
  virtual NTSTATUS onStart() { return STATUS_SUCCESS; }
  virtual void onStop(WDF_IO_TARGET_SENT_IO_ACTION) {}
  void dispose() override;  // cancels what is in flight and waits for it

 private:
  friend class Request;
  friend BOOLEAN sendRequest(Request &, IoTarget &, const WDF_REQUEST_SEND_OPTIONS *);
  friend void completeSentRequest(WDFREQUEST, NTSTATUS, ULONG_PTR);
  // Records the request as in flight unless checkState is set and the target is not started;
  // one step under the target's lock, so stop either refuses a send or cancels it.
  bool noteSent(Request &request, bool checkState);
  void noteCompleted(Request &request);  // also counts a completion routine as running
  void completionFinished();
  void waitForSentIo(std::unique_lock<std::mutex> &lock);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  WDF_IO_TARGET_STATE state_ = WdfIoTargetStarted;
  Request *inFlight_ = nullptr;  // intrusive list through Request
  size_t inFlightCount_ = 0;
  size_t completionsRunning_ = 0;
};

// The format record of a request, for the stand-in that formats it.
RequestFormat &requestFormat(WDFREQUEST request);
// The completion parameters the completion routine will receive; a target may fill its part
// (e.g. Parameters.Usb.Completion) before it completes the request. IoStatus is set by
// completeSentRequest.
WDF_REQUEST_COMPLETION_PARAMS &requestCompletionParams(WDFREQUEST request);
// Completes a request that a target accepted: records status and information and calls the
// driver's completion routine (at dispatch level) or wakes a synchronous sender. A second
// completion is a bug and is reported.
void completeSentRequest(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);

}  // namespace kmsim
