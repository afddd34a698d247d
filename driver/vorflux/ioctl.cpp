// vorflux: clients and their I/O controls. A client is one open handle (one file object). The
// controls that act on the caller's process or thread (mapping views, resolving event handles,
// probing the calling thread) run in the caller's thread; the others go through the default queue.
#include "driver.h"

namespace {

// The thread priority search gives up past this byte offset into the thread object.
constexpr ULONG kLastPriorityProbe = 0x300;

bool runsInCallerContext(ULONG code) {
  switch (code) {
    case kIoCtlNegotiateThreadPriority:
    case kIoCtlInitBuffers:
    case kIoCtlRegisterPriorityThread:
    case kIoCtlGetAsioInfo:
    case kIoCtlDisposeOfBuffers:
    case kIoCtlSetupMidiEvent:
      return true;
    default:
      return false;
  }
}

// Event handles come from user mode, so they are resolved with user-mode access checks in the
// caller's handle table: a caller cannot name a kernel handle or an object it may not wait on.
NTSTATUS referenceEventFromCaller(ULONG64 handleValue, PKEVENT *event) {
  PVOID object = nullptr;
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handleValue));
  NTSTATUS status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, *ExEventObjectType, UserMode, &object, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *event = static_cast<PKEVENT>(object);
  return STATUS_SUCCESS;
}

NTSTATUS getClientId(WDFREQUEST request, const FileContext *file, ULONG_PTR *information) {
  PVOID out = nullptr;
  NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG), &out, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *static_cast<ULONG *>(out) = file->clientId;
  *information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

NTSTATUS getAsioInfo(DeviceContext *ctx, WDFREQUEST request, FileContext *file, ULONG_PTR *information) {
  NTSTATUS status = mapRegionIntoCaller(ctx, ctx->infoMdl, &file->infoView);
  if (!NT_SUCCESS(status)) return status;
  PVOID out = nullptr;
  status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG64), &out, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *static_cast<ULONG64 *>(out) = reinterpret_cast<ULONG_PTR>(file->infoView);
  *information = sizeof(ULONG64);
  return STATUS_SUCCESS;
}

NTSTATUS initBuffers(DeviceContext *ctx, WDFREQUEST request, FileContext *file, ULONG_PTR *information) {
  if (ctx->usb.reducedMode) return STATUS_INVALID_DEVICE_REQUEST;
  if (!NT_SUCCESS(allocateSharedBuffers(ctx))) return STATUS_INVALID_DEVICE_REQUEST;

  WdfSpinLockAcquire(ctx->stream.lock);
  // A client is initialised exactly while it has a table entry (and its event). Views left from a
  // failed attempt do not count, so the client may try again; they are reused, not mapped twice.
  const bool initialised = file->bufferReadyEvent != nullptr;
  const bool tableFull = ctx->clients.count >= kClientSlots;
  WdfSpinLockRelease(ctx->stream.lock);
  if (initialised || tableFull) return STATUS_INVALID_DEVICE_REQUEST;

  // Everything the caller hands over is checked before the block size is: a call that fails must
  // not queue a stream restart for every client.
  PVOID in = nullptr;
  NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(InitBuffersIn), &in, nullptr);
  if (!NT_SUCCESS(status)) return status;
  const ULONG64 eventHandle = static_cast<const InitBuffersIn *>(in)->bufferReadyEvent;

  // Views made before a failure stay with the client until it is released.
  status = mapRegionIntoCaller(ctx, ctx->buffers.unclippedMdl, &file->unclippedView);
  if (NT_SUCCESS(status)) status = mapRegionIntoCaller(ctx, ctx->buffers.clippedMdl, &file->clippedView);
  if (NT_SUCCESS(status)) status = mapRegionIntoCaller(ctx, ctx->buffers.recordMdl, &file->recordView);
  if (NT_SUCCESS(status)) status = mapRegionIntoCaller(ctx, ctx->infoMdl, &file->infoView);
  if (!NT_SUCCESS(status)) return status;

  PVOID out = nullptr;
  status = WdfRequestRetrieveOutputBuffer(request, sizeof(InitBuffersOut), &out, nullptr);
  if (!NT_SUCCESS(status)) return status;

  PKEVENT event = nullptr;
  status = referenceEventFromCaller(eventHandle, &event);
  if (!NT_SUCCESS(status)) return status;

  WdfSpinLockAcquire(ctx->stream.lock);
  checkBlockSize(ctx);
  const bool wasEnabled = ctx->stream.enabled;
  const ULONG slot = claimDeadlineSlot(ctx);
  // Re-checked: another request of this client, or other clients, may have come first.
  const bool refused = file->bufferReadyEvent != nullptr || ctx->clients.count >= kClientSlots || slot >= kClientSlots;
  if (!refused) {
    ClientEntry &entry = ctx->clients.entries[ctx->clients.count];
    RtlZeroMemory(&entry, sizeof(entry));
    entry.clientId = file->clientId;
    entry.bufferReadyEvent = event;
    entry.deadlineSlot = slot;
    ctx->clients.count += 1;
    file->bufferReadyEvent = event;
    // A slot's word may still hold the deadline of the client that had it before.
    asioinfo::setClientDeadline(ctx->info, slot, 0);
  }
  WdfSpinLockRelease(ctx->stream.lock);
  if (refused) {
    ObDereferenceObject(event);
    return STATUS_INVALID_DEVICE_REQUEST;
  }

  InitBuffersOut *result = static_cast<InitBuffersOut *>(out);
  result->recordBuffer = reinterpret_cast<ULONG_PTR>(file->recordView);
  result->clippedPlaybackBuffer = reinterpret_cast<ULONG_PTR>(file->clippedView);
  result->unclippedPlaybackBuffer = reinterpret_cast<ULONG_PTR>(file->unclippedView);
  result->asioInfo = reinterpret_cast<ULONG_PTR>(file->infoView);
  result->clientSlot = slot;

  WdfSpinLockAcquire(ctx->stream.lock);
  if (!wasEnabled || ctx->clients.count == 1) setStreamingEnabled(ctx, true);
  WdfSpinLockRelease(ctx->stream.lock);
  startStreamTimer(ctx, kIdleTimerMs);
  *information = sizeof(InitBuffersOut);
  return STATUS_SUCCESS;
}

// Design decision: one MIDI registration per client. A second registration replaces the first
// (the old event is signalled once more and released), and a new registration is refused with
// STATUS_INVALID_DEVICE_REQUEST while kMaxMidiEvents other clients hold one.
NTSTATUS setupMidiEvent(DeviceContext *ctx, WDFREQUEST request, FileContext *file) {
  PVOID in = nullptr;
  NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(ULONG64), &in, nullptr);
  if (!NT_SUCCESS(status)) return status;
  PKEVENT event = nullptr;
  status = referenceEventFromCaller(*static_cast<const ULONG64 *>(in), &event);
  if (!NT_SUCCESS(status)) return status;

  WdfSpinLockAcquire(ctx->stream.lock);
  PKEVENT replaced = file->midiEvent;
  if (replaced != nullptr) {
    KeSetEvent(replaced, 0, FALSE);
    removeMidiEvent(ctx, replaced);
  }
  const bool full = ctx->clients.midiEventCount >= kMaxMidiEvents;
  if (!full) {
    ctx->clients.midiEvents[ctx->clients.midiEventCount++] = event;
    file->midiEvent = event;
  } else {
    file->midiEvent = nullptr;  // only reachable without a registration to replace
  }
  WdfSpinLockRelease(ctx->stream.lock);
  if (replaced != nullptr) ObDereferenceObject(replaced);
  if (full) {
    ObDereferenceObject(event);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  return STATUS_SUCCESS;
}

// Finds the byte of the calling thread's kernel object that holds its current priority. The search
// position belongs to the client and survives between calls: a client that changes its thread's
// priority between calls moves the position forward until it rests on a byte that follows it.
NTSTATUS negotiateThreadPriority(DeviceContext *ctx, WDFREQUEST request, FileContext *file, ULONG_PTR *information) {
  if (ctx->usb.reducedMode) return STATUS_INVALID_DEVICE_REQUEST;
  PVOID in = nullptr;
  NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(NegotiatePriorityIn), &in, nullptr);
  if (!NT_SUCCESS(status)) return status;
  PVOID outBuffer = nullptr;
  status = WdfRequestRetrieveOutputBuffer(request, sizeof(NegotiatePriorityOut), &outBuffer, nullptr);
  if (!NT_SUCCESS(status)) return status;
  const bool commit = static_cast<const NegotiatePriorityIn *>(in)->commit != 0;
  NegotiatePriorityOut *out = static_cast<NegotiatePriorityOut *>(outBuffer);
  out->advanced = 0;

  const PKTHREAD thread = KeGetCurrentThread();
  const PUCHAR threadBytes = reinterpret_cast<PUCHAR>(thread);
  const KPRIORITY priority = KeQueryPriorityThread(thread);
  bool found = false;
  for (;;) {
    const UCHAR candidate = static_cast<UCHAR>(ReadNoFence8(reinterpret_cast<CHAR volatile *>(threadBytes + file->priorityProbe)));
    if (static_cast<KPRIORITY>(candidate) == priority) {
      found = true;
      break;
    }
    if (file->priorityProbe > kLastPriorityProbe) break;
    file->priorityProbe += 1;
    file->probeMatchedPriority = 0;
    file->probeFollowsPriority = FALSE;
    out->advanced = 1;
  }
  out->offset = file->priorityProbe;
  if (!found) return STATUS_UNSUCCESSFUL;
  // The byte follows the priority once it has matched two different ones at this position.
  if (file->probeMatchedPriority == 0) {
    file->probeMatchedPriority = priority;
  } else if (file->probeMatchedPriority != priority) {
    file->probeFollowsPriority = TRUE;
  }
  if (commit) {
    // A byte that merely happened to equal the priority would be overwritten with 31 at every
    // block boundary: it is never committed.
    if (!file->probeFollowsPriority) {
      TraceEvents(TRACE_LEVEL_WARNING, TRACE_IOCTL, "priority offset %u not committed: it never followed a change",
                  file->priorityProbe);
      return STATUS_UNSUCCESSFUL;
    }
    ctx->clients.priorityOffset = file->priorityProbe;
    asioinfo::writeByte(ctx->info, offsetof(AsioInfo, elevatedPriorityReady), 1);
  }
  *information = sizeof(NegotiatePriorityOut);
  return STATUS_SUCCESS;
}

// Remembers where the calling thread's priority byte is, for the boost at block boundaries. The
// entry holds a reference on the thread object for as long as it keeps the byte's address, so the
// object outlives a thread that ends before its client does; the reference goes with the entry
// (removeClientEntry) or with a later registration of another thread.
NTSTATUS registerPriorityThread(DeviceContext *ctx, const FileContext *file) {
  const PKTHREAD thread = KeGetCurrentThread();
  ObReferenceObject(thread);
  PKTHREAD unused = thread;
  NTSTATUS status = STATUS_SUCCESS;
  WdfSpinLockAcquire(ctx->stream.lock);
  if (ctx->clients.priorityOffset == 0) {
    status = STATUS_INVALID_PARAMETER;
  } else if (ClientEntry *entry = findClientEntry(ctx, file->clientId); entry != nullptr) {
    unused = entry->priorityThread;
    entry->priorityThread = thread;
    entry->priorityByte = reinterpret_cast<PUCHAR>(thread) + ctx->clients.priorityOffset;
  }
  WdfSpinLockRelease(ctx->stream.lock);
  if (unused != nullptr) ObDereferenceObject(unused);
  return status;
}

// kIoCtlDeviceMessage: 64 bytes of reply in every case, success or not.
NTSTATUS deviceMessage(DeviceContext *ctx, WDFREQUEST request, const FileContext *file, ULONG_PTR *information) {
  PVOID in = nullptr;
  NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(DeviceMessageIn), &in, nullptr);
  if (!NT_SUCCESS(status)) return status;
  PVOID out = nullptr;
  status = WdfRequestRetrieveOutputBuffer(request, sizeof(DeviceMessageOut), &out, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // A buffered request's input and output share one system buffer: the message is copied out
  // before the reply area is cleared.
  DeviceMessageIn message;
  RtlCopyMemory(&message, in, sizeof(message));
  DeviceMessageOut *reply = static_cast<DeviceMessageOut *>(out);
  RtlZeroMemory(reply, sizeof(DeviceMessageOut));
  *information = sizeof(DeviceMessageOut);
  return handleDeviceMessage(ctx, message, *reply, *file);
}

}  // namespace

_Use_decl_annotations_
void EvtDeviceFileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject) {
  DeviceContext *ctx = GetDeviceContext(device);
  FileContext *file = GetFileContext(fileObject);
  RtlZeroMemory(file, sizeof(*file));
  // Ids start at 0, are never reused and wrap at 2^32.
  WdfSpinLockAcquire(ctx->stream.lock);
  file->clientId = ctx->clients.nextId++;
  WdfSpinLockRelease(ctx->stream.lock);
  WdfRequestComplete(request, STATUS_SUCCESS);
}

_Use_decl_annotations_
void EvtFileCleanup(WDFFILEOBJECT fileObject) {
  releaseClient(GetDeviceContext(WdfFileObjectGetDevice(fileObject)), GetFileContext(fileObject));
}

_Use_decl_annotations_
void EvtIoInCallerContext(WDFDEVICE device, WDFREQUEST request) {
  WDF_REQUEST_PARAMETERS params;
  WDF_REQUEST_PARAMETERS_INIT(&params);
  WdfRequestGetParameters(request, &params);
  if (params.Type == WdfRequestTypeDeviceControl && runsInCallerContext(params.Parameters.DeviceIoControl.IoControlCode)) {
    EvtIoDeviceControl(GetDeviceContext(device)->ioQueue, request, params.Parameters.DeviceIoControl.OutputBufferLength,
                       params.Parameters.DeviceIoControl.InputBufferLength,
                       params.Parameters.DeviceIoControl.IoControlCode);
    return;
  }
  const NTSTATUS status = WdfDeviceEnqueueRequest(device, request);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_IOCTL, "request not queued: %#010x", static_cast<ULONG>(status));
    WdfRequestComplete(request, status);
  }
}

_Use_decl_annotations_
void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputBufferLength, size_t inputBufferLength,
                        ULONG ioControlCode) {
  UNREFERENCED_PARAMETER(outputBufferLength);
  UNREFERENCED_PARAMETER(inputBufferLength);
  DeviceContext *ctx = GetDeviceContext(WdfIoQueueGetDevice(queue));
  FileContext *file = GetFileContext(WdfRequestGetFileObject(request));
  ULONG_PTR information = 0;
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;

  if (deviceReleased(ctx)) {
    status = STATUS_INVALID_HANDLE;
  } else {
    switch (ioControlCode) {
      case kIoCtlGetClientId:
        status = getClientId(request, file, &information);
        break;
      case kIoCtlGetAsioInfo:
        status = getAsioInfo(ctx, request, file, &information);
        break;
      case kIoCtlInitBuffers:
        status = initBuffers(ctx, request, file, &information);
        break;
      case kIoCtlDisposeOfBuffers:
        releaseClient(ctx, file);
        status = STATUS_SUCCESS;
        break;
      case kIoCtlSetupMidiEvent:
        status = setupMidiEvent(ctx, request, file);
        break;
      case kIoCtlNegotiateThreadPriority:
        status = negotiateThreadPriority(ctx, request, file, &information);
        break;
      case kIoCtlRegisterPriorityThread:
        status = registerPriorityThread(ctx, file);
        break;
      case kIoCtlDeviceMessage:
        status = deviceMessage(ctx, request, file, &information);
        break;
      default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
  }
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_WARNING, TRACE_IOCTL, "I/O control %#010x of client %u refused: %#010x", ioControlCode,
                file->clientId, static_cast<ULONG>(status));
  }
  WdfRequestCompleteWithInformation(request, status, information);
}

_Use_decl_annotations_
void releaseClient(DeviceContext *ctx, FileContext *file) {
  struct View {
    PVOID address;
    PMDL mdl;
  };
  WdfSpinLockAcquire(ctx->stream.lock);
  const View views[] = {{file->recordView, ctx->buffers.recordMdl},
                        {file->unclippedView, ctx->buffers.unclippedMdl},
                        {file->clippedView, ctx->buffers.clippedMdl},
                        {file->infoView, ctx->infoMdl}};
  file->recordView = nullptr;
  file->unclippedView = nullptr;
  file->clippedView = nullptr;
  file->infoView = nullptr;

  const PKEVENT bufferReadyEvent = file->bufferReadyEvent;
  file->bufferReadyEvent = nullptr;
  if (bufferReadyEvent != nullptr) {
    KeSetEvent(bufferReadyEvent, 0, FALSE);
    if (ClientEntry *entry = findClientEntry(ctx, file->clientId); entry != nullptr) {
      removeClientEntry(ctx, entry);
      if (ctx->clients.count == 0) setStreamingEnabled(ctx, false);
    }
  }
  const PKEVENT midiEvent = file->midiEvent;
  file->midiEvent = nullptr;
  if (midiEvent != nullptr) {
    KeSetEvent(midiEvent, 0, FALSE);
    removeMidiEvent(ctx, midiEvent);
  }
  WdfSpinLockRelease(ctx->stream.lock);

  if (bufferReadyEvent != nullptr) ObDereferenceObject(bufferReadyEvent);
  if (midiEvent != nullptr) ObDereferenceObject(midiEvent);
  for (const View &view : views) {
    if (view.address != nullptr) MmUnmapLockedPages(view.address, view.mdl);
  }
}
