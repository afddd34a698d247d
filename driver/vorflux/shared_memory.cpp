// vorflux: the memory shared with clients. Each region is a list of physical pages below 4 GiB of
// exactly the record's size, mapped once into system space for the driver and once into every
// client process that asks; the IN transfer pool is plain non-paged pool.
#include "driver.h"

namespace {

_IRQL_requires_max_(APC_LEVEL)
void freeAudioBuffers(SharedBuffers &buffers) {
  if (buffers.inTransferPool != nullptr) {
    ExFreePoolWithTag(buffers.inTransferPool, kVorfluxPoolTag);
    buffers.inTransferPool = nullptr;
  }
  freeSharedRegion(&buffers.recordMdl, &buffers.record);
  freeSharedRegion(&buffers.clippedMdl, &buffers.clipped);
  freeSharedRegion(&buffers.unclippedMdl, &buffers.unclipped);
}

}  // namespace

_Use_decl_annotations_
NTSTATUS allocateSharedRegion(SIZE_T bytes, PMDL *mdl, PUCHAR *systemAddress) {
  *mdl = nullptr;
  *systemAddress = nullptr;
  PHYSICAL_ADDRESS low;
  PHYSICAL_ADDRESS high;
  PHYSICAL_ADDRESS skip;
  low.QuadPart = 0;
  high.QuadPart = 0xFFFFFFFF;
  skip.QuadPart = 0;
  PMDL pages = MmAllocatePagesForMdl(low, high, skip, bytes);
  if (pages == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The system may hand out fewer pages than asked for; a short region is no region.
  if (MmGetMdlByteCount(pages) < bytes) {
    MmFreePagesFromMdl(pages);
    ExFreePool(pages);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PVOID address = MmGetSystemAddressForMdlSafe(pages, NormalPagePriority);
  if (address == nullptr) {
    MmFreePagesFromMdl(pages);
    ExFreePool(pages);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(address, bytes);
  *mdl = pages;
  *systemAddress = static_cast<PUCHAR>(address);
  return STATUS_SUCCESS;
}

_Use_decl_annotations_
void freeSharedRegion(PMDL *mdl, PUCHAR *systemAddress) {
  if (*mdl == nullptr) return;
  if (*systemAddress != nullptr) MmUnmapLockedPages(*systemAddress, *mdl);
  MmFreePagesFromMdl(*mdl);
  ExFreePool(*mdl);
  *mdl = nullptr;
  *systemAddress = nullptr;
}

// Design decision: the set is published only when every buffer exists. A failure frees what this
// attempt allocated, so a later kIoCtlInitBuffers tries again from scratch and a partial set is
// never used. Two clients initialising at once may both allocate; the first to publish wins and
// the other frees its copy.
_Use_decl_annotations_
NTSTATUS allocateSharedBuffers(DeviceContext *ctx) {
  WdfSpinLockAcquire(ctx->stream.lock);
  const bool present = ctx->buffers.inTransferPool != nullptr;
  WdfSpinLockRelease(ctx->stream.lock);
  if (present) return STATUS_SUCCESS;

  SharedBuffers buffers = {};
  buffers.inTransferPool =
      static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kInTransferPoolBytes, kVorfluxPoolTag));
  if (buffers.inTransferPool == nullptr) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_IOCTL, "IN transfer pool of %u bytes not allocated", kInTransferPoolBytes);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(buffers.inTransferPool, kInTransferPoolZeroedBytes);

  NTSTATUS status = allocateSharedRegion(kRecordBufferBytes, &buffers.recordMdl, &buffers.record);
  if (NT_SUCCESS(status)) {
    status = allocateSharedRegion(kJoinedPlaybackBufferBytes, &buffers.clippedMdl, &buffers.clipped);
  }
  if (NT_SUCCESS(status)) {
    status = allocateSharedRegion(kJoinedPlaybackBufferBytes, &buffers.unclippedMdl, &buffers.unclipped);
  }
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_IOCTL, "shared audio buffers not allocated: %#010x", static_cast<ULONG>(status));
    freeAudioBuffers(buffers);
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  WdfSpinLockAcquire(ctx->stream.lock);
  const bool published = ctx->buffers.inTransferPool == nullptr;
  if (published) ctx->buffers = buffers;
  WdfSpinLockRelease(ctx->stream.lock);
  if (!published) freeAudioBuffers(buffers);
  return STATUS_SUCCESS;
}

_Use_decl_annotations_
void freeSharedBuffers(DeviceContext *ctx) { freeAudioBuffers(ctx->buffers); }

// The mapping is made outside the stream lock (it may block) and published under it, so two requests
// of one client racing for the same view leave exactly one mapping.
_Use_decl_annotations_
NTSTATUS mapRegionIntoCaller(DeviceContext *ctx, PMDL mdl, PVOID *view) {
  WdfSpinLockAcquire(ctx->stream.lock);
  const bool mapped = *view != nullptr;
  WdfSpinLockRelease(ctx->stream.lock);
  if (mapped) return STATUS_SUCCESS;

  PVOID address = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
  if (address == nullptr) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_IOCTL, "region not mapped into the caller");
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  WdfSpinLockAcquire(ctx->stream.lock);
  const bool published = *view == nullptr;
  if (published) *view = address;
  WdfSpinLockRelease(ctx->stream.lock);
  if (!published) MmUnmapLockedPages(address, mdl);
  return STATUS_SUCCESS;
}
