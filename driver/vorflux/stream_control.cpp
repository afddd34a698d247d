// vorflux: stream control: the streaming switch, the block size and the timing derived from it,
// the restart that applies a new block size with all counters reset, the submission pass that
// keeps IN transfers in flight, and the stream timer (3 ms while idle, a 100 ms watchdog while
// transfers run).
#include "driver.h"

namespace {

constexpr ULONG kRingTargetBytes = 132000;  // 33,000 frames of one channel: about 688 ms
constexpr ULONG kMinRingBlocks = 10;
constexpr ULONG kMaxRingBlocksInUse = kMaxRingBlocks;
constexpr ULONG kMaxExtraOutputFrames = 2;
constexpr ULONG kSmallBlockFrames = 96;

// Values the DLL may override through asioInfo; 64-bit arithmetic so that no override wraps.
ULONG saturate(ULONG64 value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(value); }

}  // namespace

_Use_decl_annotations_
void setStreamingEnabled(DeviceContext *ctx, bool on) {
  ctx->stream.enabled = on;
  asioinfo::writeWord(ctx->info, offsetof(AsioInfo, isStreamingEnabled), on ? 1 : 0);
  if (on) {
    // A client starting the stream again gets a fresh run of failures before the engine gives up.
    ctx->stream.consecutiveInFailures = 0;
  } else {
    // Waiting clients wake up and look at the flag.
    signalAllClients(ctx, 0);
  }
}

_Use_decl_annotations_
void computeTiming(DeviceContext *ctx) {
  if (ctx->stream.blockFrames == 0 || ctx->stream.blockBytes == 0) return;
  AsioInfo *info = ctx->info;
  ctx->stream.smallBlockMode = ctx->stream.blockFrames < kSmallBlockFrames ? 1 : 0;

  ULONG ringBlocks = kRingTargetBytes / ctx->stream.blockBytes;
  if (ringBlocks < kMinRingBlocks) ringBlocks = kMinRingBlocks;
  if (ringBlocks > kMaxRingBlocksInUse) ringBlocks = kMaxRingBlocksInUse;
  ctx->stream.ringBlocks = ringBlocks;
  asioinfo::writeWord(info, offsetof(AsioInfo, ringBlocks), ringBlocks);

  const ULONG64 ringBytes = static_cast<ULONG64>(ringBlocks) * ctx->stream.blockBytes * 8;
  if (ringBytes > kPlaybackRingAndTailLimitBytes) setGenericFlag(ctx, GenericFlag::ringTooLarge);

  // By default the output runs half a ring behind the capture.
  const ULONG delayOverride = asioinfo::readWord(info, offsetof(AsioInfo, outputDelayOverride));
  const ULONG offsetOverride = asioinfo::readWord(info, offsetof(AsioInfo, outputOffsetOverride));
  ctx->stream.outputDelayMs = delayOverride != 0
                           ? delayOverride
                           : saturate(static_cast<ULONG64>(ringBlocks) * ctx->stream.blockFrames * 1000 / 96000);
  ctx->stream.outputOffsetFrames = offsetOverride != 0
                                ? offsetOverride
                                : saturate(static_cast<ULONG64>(ctx->stream.outputDelayMs) * kSampleRate / 1000);
  ctx->stream.outputOffsetBytes = saturate(static_cast<ULONG64>(ctx->stream.outputOffsetFrames) * kPlaybackFrameBytes);
  if (ctx->stream.outputOffsetBytes >= ringBytes / 2) setGenericFlag(ctx, GenericFlag::outputOffsetTooLarge);

  // At most one IN transfer per slot can be in flight.
  const ULONG pendingOverride = asioinfo::readWord(info, offsetof(AsioInfo, maxPendingReadsOverride));
  ctx->stream.maxPendingReads = pendingOverride == 0 ? kDefaultMaxPendingReads
                         : pendingOverride > kStreamSlots ? kStreamSlots
                                                          : pendingOverride;
}

_Use_decl_annotations_
void checkBlockSize(DeviceContext *ctx) {
  if (ctx->stream.requestedBlockFrames == 0) return;
  asioinfo::writeWord(ctx->info, offsetof(AsioInfo, blockFrames), ctx->stream.requestedBlockFrames);
  asioinfo::writeWord(ctx->info, offsetof(AsioInfo, sampleRate), kSampleRate);
  if (ctx->stream.pendingReads != 0) {
    // The transfers in flight were sized for the old block: let them drain, then restart.
    if (ctx->stream.requestedBlockFrames != ctx->stream.blockFrames) ctx->stream.needsReset = TRUE;
    return;
  }
  WdfSpinLockRelease(ctx->stream.lock);
  (void)queueRestart(ctx);
  WdfSpinLockAcquire(ctx->stream.lock);
}

_Use_decl_annotations_
NTSTATUS queueRestart(DeviceContext *ctx) {
  if (ctx->deviceRemoved) {
    TraceEvents(TRACE_LEVEL_WARNING, TRACE_STREAM, "restart refused: the hardware is released");
    return STATUS_DEVICE_REMOVED;
  }

  WDF_WORKITEM_CONFIG config;
  WDF_WORKITEM_CONFIG_INIT(&config, EvtRestartWorkItem);
  config.AutomaticSerialization = TRUE;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, WorkItemContext);
  attributes.ParentObject = ctx->device;
  WDFWORKITEM workItem = nullptr;
  NTSTATUS status = WdfWorkItemCreate(&config, &attributes, &workItem);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_STREAM, "restart work item not created: %#010x", static_cast<ULONG>(status));
    return status;
  }
  GetWorkItemContext(workItem)->deviceContext = ctx;

  // Counted under the lock together with the removal check, so that the release of the hardware,
  // which waits for the count to reach 0, never misses a work item queued after it looked.
  WdfSpinLockAcquire(ctx->stream.lock);
  const bool removed = ctx->deviceRemoved;
  if (!removed) ctx->stream.pendingWorkItems += 1;
  WdfSpinLockRelease(ctx->stream.lock);
  if (removed) {
    TraceEvents(TRACE_LEVEL_WARNING, TRACE_STREAM, "restart dropped: the hardware was released meanwhile");
    WdfObjectDelete(workItem);
    return STATUS_DEVICE_REMOVED;
  }
  WdfWorkItemEnqueue(workItem);
  return STATUS_SUCCESS;
}

_Use_decl_annotations_
void EvtRestartWorkItem(WDFWORKITEM workItem) {
  DeviceContext *ctx = GetWorkItemContext(workItem)->deviceContext;

  WdfSpinLockAcquire(ctx->stream.lock);
  // With transfers in flight the restart waits: the last completion queues it again.
  const bool restart = ctx->stream.pendingReads == 0 && !ctx->deviceRemoved;
  if (restart) {
    ctx->stream.needsReset = FALSE;
    ctx->stream.blockFrames = ctx->stream.requestedBlockFrames;
    ctx->stream.blockBytes = ctx->stream.blockFrames * 4;
    computeTiming(ctx);
    // Clients resynchronise to the count starting again at 0 and see the new block size.
    signalAllClients(ctx, 0);
    asioinfo::setBlockCount(ctx->info, 0);
    asioinfo::writeWord(ctx->info, offsetof(AsioInfo, userSlipAccumulator), 0);
    ctx->stream.nextInStartFrame = 0;
    ctx->stream.framesIntoBlock = 0;
    (void)runSubmissionPass(ctx);
  }
  WdfSpinLockRelease(ctx->stream.lock);
  if (restart) startStreamTimer(ctx, kIdleTimerMs);

  // The count goes down before the item is deleted: deleting it is the last thing the callback
  // does, so nothing touches the device context once the item may be gone.
  WdfSpinLockAcquire(ctx->stream.lock);
  ctx->stream.pendingWorkItems -= 1;
  WdfSpinLockRelease(ctx->stream.lock);
  WdfObjectDelete(workItem);
}

_Use_decl_annotations_
ULONG runSubmissionPass(DeviceContext *ctx) {
  if (ctx->stream.submitting || ctx->stream.needsReset) return 0;

  const ULONG active = countStreamingClients(ctx);
  // While blocks are being mixed the count changes only at a block boundary (crossBlockBoundary):
  // every client delivering one block must agree on how many contributions complete it.
  if (ctx->stream.pendingReads == 0) asioinfo::writeWord(ctx->info, offsetof(AsioInfo, activeClientCount), active);

  if (!ctx->stream.enabled) {
    signalAllClients(ctx, 0);
    return 0;
  }
  if (active == 0) return 0;
  // Transfers are sized in whole blocks: nothing starts before a block size is in force.
  if (ctx->stream.blockFrames == 0 || !streamRequestsReady(ctx) || ctx->buffers.inTransferPool == nullptr) return 0;

  // Slots in ring order after the last one submitted; the lock is let go for each submission,
  // and `submitting` keeps every other pass out meanwhile. One walk round the ring at most, even
  // when transfers fail as they are sent and free their slots at once.
  ctx->stream.submitting = TRUE;
  ULONG started = 0;
  for (ULONG walked = 0; walked < kStreamSlots && ctx->stream.enabled; ++walked) {
    if (ctx->stream.pendingReads >= ctx->stream.maxPendingReads) break;
    const ULONG slot = (ctx->stream.lastSubmittedSlot + 1) % kStreamSlots;
    if (ctx->stream.inBusy[slot]) break;
    ctx->stream.inBusy[slot] = TRUE;
    WdfSpinLockRelease(ctx->stream.lock);
    const bool sent = submitInTransfer(ctx, slot);
    WdfSpinLockAcquire(ctx->stream.lock);
    if (!sent) break;
    started += 1;
  }
  ctx->stream.submitting = FALSE;
  return started;
}

_Use_decl_annotations_
void EvtStreamTimer(WDFTIMER timer) {
  DeviceContext *ctx = GetDeviceContext(WdfTimerGetParentObject(timer));

  WdfSpinLockAcquire(ctx->stream.lock);
  if (ctx->stream.enabled && ctx->stream.pendingReads == 0) {
    checkBlockSize(ctx);
    if (!ctx->stream.needsReset) (void)runSubmissionPass(ctx);
  }
  const bool rearm = ctx->stream.enabled && !ctx->deviceRemoved;
  const bool idle = ctx->stream.pendingReads == 0;
  WdfSpinLockRelease(ctx->stream.lock);

  if (rearm) startStreamTimer(ctx, idle ? kIdleTimerMs : kWatchdogTimerMs);
}

_Use_decl_annotations_
void startStreamTimer(DeviceContext *ctx, LONG milliseconds) {
  (void)WdfTimerStart(ctx->stream.timer, WDF_REL_TIMEOUT_IN_MS(milliseconds));
}

// Design decision: a block size must fit the record buffer, which holds two blocks of at most
// 3,000 frames per channel; anything else is refused and changes nothing.
_Use_decl_annotations_
bool setRequestedBlockFrames(DeviceContext *ctx, ULONG frames) {
  if (frames < kMinBlockFrames || frames > kMaxBlockFrames) {
    TraceEvents(TRACE_LEVEL_WARNING, TRACE_STREAM, "block size of %u frames refused", frames);
    return false;
  }
  WdfSpinLockAcquire(ctx->stream.lock);
  ctx->stream.requestedBlockFrames = frames;
  checkBlockSize(ctx);
  // Recomputed for the block size in force, so that changed overrides take effect.
  computeTiming(ctx);
  WdfSpinLockRelease(ctx->stream.lock);
  return true;
}

_Use_decl_annotations_
void setExtraOutputFrames(DeviceContext *ctx, ULONG frames) {
  if (frames > kMaxExtraOutputFrames) return;
  WdfSpinLockAcquire(ctx->stream.lock);
  if (frames != ctx->stream.extraOutputFrames) {
    ctx->stream.extraOutputFrames = frames;
    ctx->stream.needsReset = TRUE;
  }
  WdfSpinLockRelease(ctx->stream.lock);
}
