// vorflux: the isochronous stream engine. IN transfers run continuously; each completed one is
// taken apart into the record buffer, advances the block count, wakes the clients, and at once
// becomes an OUT transfer of the same length that plays the clipped ring back to the mixer, packet
// for packet as many frames as were captured, so playback follows the mixer's own sample clock.
//
// Fifteen slots each own an IN and an OUT request with their transfer blocks (URBs), created at the
// first power-up and reused for every transfer: nothing is allocated while audio runs.
#include "driver.h"

namespace {

constexpr ULONG kStartFrameLead = 50;           // a fresh stream starts this many frames ahead
constexpr ULONG kFailuresBeforeFrameRead = 20;  // beyond this, every IN transfer re-reads the frame
constexpr ULONG kFailuresBeforeStop = 100;
constexpr LONG kTransferTimeoutMs = 500;
constexpr ULONG kMsPerSecond = 1000;
// Frames added before the division into milliseconds: one millisecond (48 frames) plus one, so the
// whole milliseconds (x + 49) / 48 cover at least x + 2 frames and the transfer reaches past its
// block's end even when the mixer's clock runs a little slow.
constexpr LONG64 kTransferMarginFrames = kSampleRate / kMsPerSecond + 1;
// A transfer may run a few milliseconds past one block's worth before it is cut back to one block.
constexpr LONG64 kMaxExtraTransferMs = 5;

static_assert(GET_ISO_URB_SIZE(kMaxTransferFrames * kPacketsPerFrame) == kUrbBytes);

// Reuses the slot's request for a fresh transfer block of `frames` USB frames and formats it for
// its pipe. IN blocks are complete; an OUT block gets its buffer, packets and start frame from
// processInTransfer. A failure leaves the request unsent.
NTSTATUS buildIsoTransfer(DeviceContext *ctx, ULONG slot, bool in, ULONG frames) {
  WDFREQUEST request = in ? ctx->stream.inRequests[slot] : ctx->stream.outRequests[slot];
  WDF_REQUEST_REUSE_PARAMS reuse;
  WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
  NTSTATUS status = WdfRequestReuse(request, &reuse);
  if (!NT_SUCCESS(status)) return status;

  const ULONG packets = kPacketsPerFrame * frames;
  const ULONG urbBytes = GET_ISO_URB_SIZE(packets);
  _URB_ISOCH_TRANSFER &urb = in ? inUrb(ctx, slot) : outUrb(ctx, slot);
  RtlZeroMemory(&urb, urbBytes);
  urb.Hdr.Length = static_cast<USHORT>(urbBytes);
  urb.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  urb.NumberOfPackets = packets;
  WDFUSBPIPE pipe = in ? ctx->usb.audioInPipe : ctx->usb.audioOutPipe;
  urb.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(pipe);
  if (in) {
    urb.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    urb.TransferBuffer = inTransferBuffer(ctx, slot);
    urb.TransferBufferLength = frames * kInBytesPerFrame;
    for (ULONG k = 0; k < packets; ++k) {
      urb.IsoPacket[k].Offset = k * kInPacketBytes;
      urb.IsoPacket[k].Length = kInPacketBytes;
    }
  } else {
    urb.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
  }

  status = WdfUsbTargetPipeFormatRequestForUrb(pipe, request, in ? ctx->stream.inUrbMemory[slot] : ctx->stream.outUrbMemory[slot],
                                               nullptr);
  if (!NT_SUCCESS(status)) return status;
  WdfRequestSetCompletionRoutine(request, in ? EvtInTransferComplete : EvtOutTransferComplete, WDF_NO_CONTEXT);
  return STATUS_SUCCESS;
}

// USB frames of the next IN transfer: enough to reach the end of the next block, so that each
// completion normally crosses exactly one block boundary.
ULONG inTransferFrames(const DeviceContext *ctx) {
  if (ctx->stream.smallBlockMode || ctx->stream.blockFrames == 0) return 1;
  const LONG64 blockFrames = ctx->stream.blockFrames;
  const LONG64 inFlight = ctx->stream.framesInFlight;
  const LONG64 intoBlock = ctx->stream.framesIntoBlock;
  const LONG64 coveredBlocks = (inFlight * kSampleRate / kMsPerSecond + intoBlock) / blockFrames;
  LONG64 frames = ((coveredBlocks + 1) * blockFrames - intoBlock + kTransferMarginFrames) * kMsPerSecond / kSampleRate - inFlight;
  const LONG64 blockMs = blockFrames * kMsPerSecond / kSampleRate;
  if (frames == 0) frames = 1;
  // Negative means more is in flight than the block needs: one block's worth then.
  if (frames < 0 || frames > blockMs + kMaxExtraTransferMs) frames = blockMs;
  if (frames > kMaxTransferFrames) frames = kMaxTransferFrames;
  if (frames < 1) frames = 1;
  return static_cast<ULONG>(frames);
}

// Sends a built request; a refusal completes it with the framework's status, so its completion
// routine does the bookkeeping of a failed transfer.
void sendStreamRequest(WDFREQUEST request, WDFIOTARGET target) {
  WDF_REQUEST_SEND_OPTIONS options;
  WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
  WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(kTransferTimeoutMs));
  if (!WdfRequestSend(request, target, &options)) WdfRequestComplete(request, WdfRequestGetStatus(request));
}

NTSTATUS createSlotRequest(DeviceContext *ctx, ULONG slot, bool in) {
  WDFREQUEST &request = in ? ctx->stream.inRequests[slot] : ctx->stream.outRequests[slot];
  WDFMEMORY &memory = in ? ctx->stream.inUrbMemory[slot] : ctx->stream.outUrbMemory[slot];
  if (request == nullptr) {
    WDF_OBJECT_ATTRIBUTES attributes;
    if (in) {
      WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, ReadRequestContext);
    } else {
      WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, WriteRequestContext);
    }
    attributes.ParentObject = ctx->device;
    NTSTATUS status = WdfRequestCreate(&attributes, WdfUsbTargetDeviceGetIoTarget(ctx->usb.device), &request);
    if (!NT_SUCCESS(status)) {
      request = nullptr;
      return status;
    }
    if (in) GetReadRequestContext(request)->slot = slot;
    else GetWriteRequestContext(request)->slot = slot;
  }
  if (memory == nullptr) {
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = ctx->device;
    NTSTATUS status = WdfMemoryCreatePreallocated(&attributes, in ? ctx->stream.inUrbs[slot] : ctx->stream.outUrbs[slot], kUrbBytes,
                                                  &memory);
    if (!NT_SUCCESS(status)) {
      memory = nullptr;
      return status;
    }
    // Formatted once now, so that whatever the USB stack keeps with a request exists before the
    // first transfer and streaming itself allocates nothing.
    (void)WdfUsbTargetPipeFormatRequestForUrb(in ? ctx->usb.audioInPipe : ctx->usb.audioOutPipe, request, memory, nullptr);
  }
  return STATUS_SUCCESS;
}

DeviceContext *contextOfCompletion(WDFIOTARGET target) { return GetDeviceContext(WdfIoTargetGetDevice(target)); }

}  // namespace

_Use_decl_annotations_
bool streamRequestsReady(const DeviceContext *ctx) {
  return ctx->stream.outUrbMemory[kStreamSlots - 1] != nullptr;
}

// Slots are created in order, IN before OUT; a power-up after a partial failure creates only what
// is missing, so no handle is overwritten.
_Use_decl_annotations_
NTSTATUS createStreamRequests(DeviceContext *ctx) {
  for (ULONG slot = 0; slot < kStreamSlots; ++slot) {
    const bool directions[] = {true, false};
    for (const bool in : directions) {
      const NTSTATUS status = createSlotRequest(ctx, slot, in);
      if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_STREAM, "%s request of slot %u not created: %#010x", in ? "IN" : "OUT",
                    slot, static_cast<ULONG>(status));
        return status;
      }
    }
  }
  return STATUS_SUCCESS;
}

_Use_decl_annotations_
bool submitInTransfer(DeviceContext *ctx, ULONG slot) {
  WdfSpinLockAcquire(ctx->stream.lock);
  ULONG startFrame = ctx->stream.nextInStartFrame;
  if (startFrame == 0 || ctx->stream.consecutiveInFailures > kFailuresBeforeFrameRead) {
    WdfSpinLockRelease(ctx->stream.lock);
    ULONG current = 0;
    const NTSTATUS frameStatus = WdfUsbTargetDeviceRetrieveCurrentFrameNumber(ctx->usb.device, &current);
    WdfSpinLockAcquire(ctx->stream.lock);
    if (NT_SUCCESS(frameStatus)) startFrame = current + kStartFrameLead;
  }

  const ULONG frames = inTransferFrames(ctx);
  const NTSTATUS status = buildIsoTransfer(ctx, slot, true, frames);
  if (!NT_SUCCESS(status)) {
    // Not sent: the slot is free again and the stream timer tries later.
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_STREAM, "IN transfer of slot %u not built: %#010x", slot,
                static_cast<ULONG>(status));
    ctx->stream.inBusy[slot] = FALSE;
    WdfSpinLockRelease(ctx->stream.lock);
    return false;
  }
  inUrb(ctx, slot).StartFrame = startFrame;
  ctx->stream.framesInFlight += frames;
  if (startFrame != 0) ctx->stream.nextInStartFrame = startFrame + frames;
  ctx->stream.pendingReads += 1;
  ctx->stream.lastSubmittedSlot = slot;
  recordHistory(ctx, StatsWord::usbRdFramesIndex, frames);
  WdfSpinLockRelease(ctx->stream.lock);

  sendStreamRequest(ctx->stream.inRequests[slot], ctx->usb.lowerTarget);
  return true;
}

_Use_decl_annotations_
void EvtInTransferComplete(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params,
                          WDFCONTEXT context) {
  UNREFERENCED_PARAMETER(context);
  DeviceContext *ctx = contextOfCompletion(target);
  const ULONG slot = GetReadRequestContext(request)->slot;
  _URB_ISOCH_TRANSFER &urb = inUrb(ctx, slot);
  const NTSTATUS requestStatus = params != nullptr ? params->IoStatus.Status : WdfRequestGetStatus(request);
  const USBD_STATUS urbStatus = urb.Hdr.Status;
  const bool ok = NT_SUCCESS(requestStatus) && USBD_SUCCESS(urbStatus);

  WdfSpinLockAcquire(ctx->stream.lock);
  if (ctx->stream.lastCompletedSlot == slot + 1) setGenericFlag(ctx, GenericFlag::inCompletedOutOfOrder);
  ctx->stream.pendingReads -= 1;
  bool enabled = ctx->stream.enabled;
  ctx->stream.lastCompletedSlot = slot;
  const ULONG packets = urb.NumberOfPackets;
  ctx->stream.framesInFlight -= packets / kPacketsPerFrame;

  bool outBuilt = false;
  if (ok) {
    recordEmptyInPackets(ctx, urb);
    if (enabled) {
      // The slot's previous OUT transfer must have finished before its block is rebuilt.
      bool fillOut = false;
      if (!ctx->stream.outBusy[slot]) {
        const NTSTATUS outStatus = buildIsoTransfer(ctx, slot, false, packets / kPacketsPerFrame);
        fillOut = NT_SUCCESS(outStatus);
        if (!fillOut) {
          TraceEvents(TRACE_LEVEL_ERROR, TRACE_STREAM, "OUT transfer of slot %u not built: %#010x", slot,
                      static_cast<ULONG>(outStatus));
        }
      }
      (void)processInTransfer(ctx, slot, ctx->stream.enabled && !ctx->stream.needsReset, fillOut);
      outBuilt = fillOut;
    }
  } else {
    if (urbStatus == USBD_STATUS_BAD_START_FRAME) ctx->stream.nextInStartFrame = 0;
    if (enabled) {
      recordInFailure(ctx, requestStatus, urb);
      TraceEvents(TRACE_LEVEL_WARNING, TRACE_STREAM, "IN transfer of slot %u failed: request %#010x, URB %#010x", slot,
                  static_cast<ULONG>(requestStatus), static_cast<ULONG>(urbStatus));
    }
  }
  if (!ok || !enabled) {
    ctx->stream.consecutiveInFailures += 1;
    if (ctx->stream.consecutiveInFailures > kFailuresBeforeStop && ctx->stream.enabled) {
      // Design decision: the engine gives up the way a disable does, so clients see
      // isStreamingEnabled drop, wake, and start again with a fresh kIoCtlInitBuffers.
      setStreamingEnabled(ctx, false);
      enabled = false;
      TraceEvents(TRACE_LEVEL_ERROR, TRACE_STREAM, "streaming stopped after %u failed IN transfers",
                  ctx->stream.consecutiveInFailures);
    }
  }
  ctx->stream.inBusy[slot] = FALSE;
  if (outBuilt) ctx->stream.outBusy[slot] = TRUE;
  statsAdd(ctx, ok ? StatsWord::readsOk : StatsWord::readsFailed);
  const bool passRunning = ctx->stream.submitting;
  WdfSpinLockRelease(ctx->stream.lock);

  if (!enabled) return;
  if (outBuilt) sendStreamRequest(ctx->stream.outRequests[slot], ctx->usb.lowerTarget);

  bool needsReset = false;
  ULONG started = 0;
  if (!passRunning) {
    WdfSpinLockAcquire(ctx->stream.lock);
    checkBlockSize(ctx);
    needsReset = ctx->stream.needsReset;
    if (!ctx->stream.submitting && !needsReset) started = runSubmissionPass(ctx);
    WdfSpinLockRelease(ctx->stream.lock);
  }
  if (needsReset || (!ok && started == 0)) startStreamTimer(ctx, kIdleTimerMs);
}

_Use_decl_annotations_
void EvtOutTransferComplete(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params,
                           WDFCONTEXT context) {
  UNREFERENCED_PARAMETER(context);
  DeviceContext *ctx = contextOfCompletion(target);
  const ULONG slot = GetWriteRequestContext(request)->slot;
  _URB_ISOCH_TRANSFER &urb = outUrb(ctx, slot);
  const NTSTATUS requestStatus = params != nullptr ? params->IoStatus.Status : WdfRequestGetStatus(request);
  const USBD_STATUS urbStatus = urb.Hdr.Status;
  const bool ok = NT_SUCCESS(requestStatus) && USBD_SUCCESS(urbStatus);

  WdfSpinLockAcquire(ctx->stream.lock);
  recordOutCompletion(ctx, ok, requestStatus, urb);
  ctx->stream.outBusy[slot] = FALSE;
  WdfSpinLockRelease(ctx->stream.lock);
  if (!ok) {
    TraceEvents(TRACE_LEVEL_WARNING, TRACE_STREAM, "OUT transfer of slot %u failed: request %#010x, URB %#010x", slot,
                static_cast<ULONG>(requestStatus), static_cast<ULONG>(urbStatus));
  }
}
