// vorflux: the device message channel. The continuous reader on the message IN pipe files every
// 64-byte packet from the mixer in the packet store and sorts the ones clients need into
// asioInfo; commands go out on the message OUT pipe, and their replies are looked for among the
// packets that arrive after them.
#include "driver.h"

namespace {

constexpr UCHAR kMessageReadsPending = 15;
constexpr LONG kCommandWriteTimeoutMs = 100;
constexpr KPRIORITY kMessagePriorityIncrement = 8;
constexpr ULONG64 kInterruptTicksPerMs = 10000;  // interrupt time counts 100 ns units

// How long a reply search waits. Each packet must arrive within kReplySilenceMs of the previous
// one (or of the search's start), and the whole search ends after kReplySearchMs: the worst case
// of four packets 50 ms apart.
constexpr ULONG64 kReplySilenceMs = 50;
constexpr ULONG64 kReplySearchMs = 200;
// Waiters share messageArrived and each clears it before waiting, so one may clear a signal that
// another had not yet seen; waiting in slices bounds what such a lost signal costs.
constexpr ULONG64 kReplyWaitSliceMs = 10;

// Commands whose replies are still awaited after the device has been released: the end of a
// firmware update makes the device leave the bus while its answer may still be on the way.
bool answersAfterRelease(UCHAR code) { return code == kCmdFlashWrite || code == kCmdUpdateFinished; }

enum class PacketState { notYet, arrived, overwritten };

// Copies packet number `index` out of the store once it has arrived. Packet numbers wrap with
// messageCount, so "arrived" is judged by the distance from index to the count.
PacketState takePacket(DeviceContext *ctx, ULONG index, UCHAR (&packet)[kDevicePacketBytes]) {
  WdfSpinLockAcquire(ctx->messages.lock);
  const ULONG ahead = ctx->messages.count - index;  // packets stored since number index, inclusive
  PacketState state = PacketState::notYet;
  if (ahead == 0 || ahead > 0x7FFFFFFFu) {
    state = PacketState::notYet;
  } else if (ahead > kMessageRingEntries) {
    state = PacketState::overwritten;
  } else {
    RtlCopyMemory(packet, ctx->messages.ring[index % kMessageRingEntries], kDevicePacketBytes);
    state = PacketState::arrived;
  }
  WdfSpinLockRelease(ctx->messages.lock);
  return state;
}

ULONG currentMessageCount(DeviceContext *ctx) {
  WdfSpinLockAcquire(ctx->messages.lock);
  const ULONG count = ctx->messages.count;
  WdfSpinLockRelease(ctx->messages.lock);
  return count;
}

ULONG64 interruptTimeMs() { return KeQueryInterruptTime() / kInterruptTicksPerMs; }

// The device will not answer any more: its hardware was released, or a write found it gone.
bool deviceVanished(const DeviceContext *ctx) { return deviceReleased(ctx) || asioinfo::deviceGone(ctx->info); }

// Waits until packet number index has arrived; false when its time is up first.
bool waitForPacket(DeviceContext *ctx, UCHAR code, ULONG index, ULONG64 packetEndMs,
                   UCHAR (&packet)[kDevicePacketBytes], PacketState *state) {
  for (;;) {
    *state = takePacket(ctx, index, packet);
    if (*state != PacketState::notYet) return true;
    if (deviceVanished(ctx) && !answersAfterRelease(code)) return false;
    KeClearEvent(&ctx->messages.arrived);
    *state = takePacket(ctx, index, packet);
    if (*state != PacketState::notYet) return true;
    const ULONG64 nowMs = interruptTimeMs();
    if (nowMs >= packetEndMs) return false;
    const ULONG64 sliceMs = packetEndMs - nowMs < kReplyWaitSliceMs ? packetEndMs - nowMs : kReplyWaitSliceMs;
    LARGE_INTEGER timeout;
    timeout.QuadPart = WDF_REL_TIMEOUT_IN_MS(sliceMs);
    (void)KeWaitForSingleObject(&ctx->messages.arrived, Executive, KernelMode, FALSE, &timeout);
  }
}

}  // namespace

_Use_decl_annotations_
void initializeMessageChannel(DeviceContext *ctx) {
  KeInitializeEvent(&ctx->messages.arrived, NotificationEvent, FALSE);
  // Free at first: the first command with a reply takes it at once.
  KeInitializeEvent(&ctx->messages.commandExchange, SynchronizationEvent, TRUE);
  KeInitializeEvent(&ctx->messages.commandWrite, SynchronizationEvent, TRUE);
}

_Use_decl_annotations_
void withdrawMessageOutPipe(DeviceContext *ctx) {
  (void)KeWaitForSingleObject(&ctx->messages.commandWrite, Executive, KernelMode, FALSE, nullptr);
  (void)InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(&ctx->usb.messageOutPipe), nullptr);
  KeSetEvent(&ctx->messages.commandWrite, IO_NO_INCREMENT, FALSE);
}

_Use_decl_annotations_
NTSTATUS configureMessageReader(DeviceContext *ctx) {
  WDF_USB_CONTINUOUS_READER_CONFIG config;
  WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, EvtMessageRead, ctx, kDevicePacketBytes);
  config.NumPendingReads = kMessageReadsPending;
  const NTSTATUS status = WdfUsbTargetPipeConfigContinuousReader(ctx->usb.messageInPipe, &config);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_MESSAGE, "message reader not configured: %#010x", static_cast<ULONG>(status));
  }
  return status;
}

_Use_decl_annotations_
void startMessageChannel(DeviceContext *ctx) {
  const NTSTATUS status = WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(ctx->usb.messageInPipe));
  if (NT_SUCCESS(status)) {
    ctx->messages.readerStarted = TRUE;
  } else {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_MESSAGE, "message reader not started: %#010x", static_cast<ULONG>(status));
  }
  // The power-up announcement; the mixer does not answer it.
  UCHAR payload[kDevicePacketPayloadBytes] = {1};
  (void)sendCommand(ctx, kCmdPowerUp, payload);
}

// Concurrent completions store their packets in the order they take the message lock, and file
// them into asioInfo in that same order: the completion that finds nobody filing files every
// stored packet, also those that others store meanwhile. Filing under the stream lock alone would
// let a later packet overtake an earlier one between the two locks (a DJ's button release before
// its press).
_Use_decl_annotations_
VOID EvtMessageRead(WDFUSBPIPE pipe, WDFMEMORY buffer, size_t numBytesTransferred, WDFCONTEXT context) {
  UNREFERENCED_PARAMETER(pipe);
  DeviceContext *ctx = static_cast<DeviceContext *>(context);
  const ULONG64 nowMs = interruptTimeMs();
  if (numBytesTransferred != kDevicePacketBytes) return;
  const UCHAR *bytes = static_cast<const UCHAR *>(WdfMemoryGetBuffer(buffer, nullptr));
  if (bytes == nullptr) return;

  MessageChannel &messages = ctx->messages;
  WdfSpinLockAcquire(messages.lock);
  const ULONG stored = messages.count % kMessageRingEntries;
  RtlCopyMemory(messages.ring[stored], bytes, kDevicePacketBytes);
  messages.arrivalMs[stored] = nowMs;
  messages.count += 1;
  const bool fileHere = !messages.filing;
  messages.filing = TRUE;
  while (fileHere) {
    if (messages.filed == messages.count) {
      messages.filing = FALSE;
      break;
    }
    // Entries refilled before they were filed are lost (a filer held up for 500 packets).
    if (messages.count - messages.filed > kMessageRingEntries) messages.filed = messages.count - kMessageRingEntries;
    // Dispatched from a copy: once the lock is released, 500 later packets may refill the entry.
    const ULONG entry = messages.filed % kMessageRingEntries;
    UCHAR packet[kDevicePacketBytes];
    RtlCopyMemory(packet, messages.ring[entry], kDevicePacketBytes);
    const ULONG64 arrivalMs = messages.arrivalMs[entry];
    messages.filed += 1;
    WdfSpinLockRelease(messages.lock);
    dispatchDevicePacket(ctx, packet, arrivalMs);
    WdfSpinLockAcquire(messages.lock);
  }
  WdfSpinLockRelease(messages.lock);
  KeSetEvent(&messages.arrived, kMessagePriorityIncrement, FALSE);
}

_Use_decl_annotations_
void dispatchDevicePacket(DeviceContext *ctx, const UCHAR *packet, ULONG64 nowMs) {
  AsioInfo *info = ctx->info;
  const UCHAR *payload = packet + kDevicePacketHeaderBytes;
  switch (packet[0]) {
    case kDevicePacketC: {
      WdfSpinLockAcquire(ctx->stream.lock);
      const ULONG count = asioinfo::readWord(info, offsetof(AsioInfo, cPacketWriteCount));
      RtlCopyMemory(info->cPacketRing[count % kCPacketRingEntries], payload, kCPacketBytes);
      // Clients read the ring without a lock: the entry is complete before the count moves
      // (release order).
      asioinfo::writeWord(info, offsetof(AsioInfo, cPacketWriteCount), count + 1);
      WdfSpinLockRelease(ctx->stream.lock);
      break;
    }
    case kDevicePacketHidi: {
      WdfSpinLockAcquire(ctx->stream.lock);
      const ULONG count = asioinfo::hidiWriteCount(info);
      HidiSlot &slot = info->hidiRing[count % kHidiRingEntries];
      RtlCopyMemory(slot.packet, payload, kHidiPacketBytes);
      slot.arrivalMs = static_cast<uint32_t>(nowMs);
      // Counted in the statistics before it is published: a reader that sees the new count sees it.
      info->stats[StatsWord::hidiPackets] = info->stats[StatsWord::hidiPackets] + 1;
      asioinfo::writeWord(info, offsetof(AsioInfo, hidiWriteCount), count + 1);
      for (ULONG i = 0; i < ctx->clients.midiEventCount; ++i) KeSetEvent(ctx->clients.midiEvents[i], kMessagePriorityIncrement, FALSE);
      WdfSpinLockRelease(ctx->stream.lock);
      break;
    }
    case kDevicePacketPortSet:
    case kDevicePacketPortClear:
      WdfSpinLockAcquire(ctx->stream.lock);
      // Byte 4 bit 0 names the port.
      asioinfo::setPortStatus(info, packet[4] & 1, packet[0] == kDevicePacketPortSet ? 1 : 0);
      asioinfo::writeWord(info, offsetof(AsioInfo, portStatusChangeCount), asioinfo::portStatusChangeCount(info) + 1);
      WdfSpinLockRelease(ctx->stream.lock);
      break;
    case kDevicePacketOtherPortControl: {
      // Milliseconds since the system started, from the tick count.
      LARGE_INTEGER ticks;
      KeQueryTickCount(&ticks);
      asioinfo::writeWord(info, offsetof(AsioInfo, lastotherportcontrolstatus),
                          static_cast<ULONG>(static_cast<ULONG64>(ticks.QuadPart) * KeQueryTimeIncrement() / kInterruptTicksPerMs));
      break;
    }
    default:
      // Replies stay in the packet store for waitReply.
      break;
  }
}

_Use_decl_annotations_
NTSTATUS sendCommand(DeviceContext *ctx, UCHAR code, const UCHAR *payload) {
  // A device in reduced mode has no message pipes; nothing is written.
  if (ctx->usb.reducedMode || messageOutPipe(ctx) == nullptr) {
    TraceEvents(TRACE_LEVEL_WARNING, TRACE_MESSAGE, "command %u refused: no message pipe", code);
    return STATUS_INVALID_DEVICE_STATE;
  }

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = ctx->device;
  WDFMEMORY memory = nullptr;
  PVOID buffer = nullptr;
  NTSTATUS status = WdfMemoryCreate(&attributes, NonPagedPool, kVorfluxPoolTag, kDevicePacketBytes, &memory, &buffer);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_MESSAGE, "command %u not sent, no packet memory: %#010x", code,
                static_cast<ULONG>(status));
    return status;
  }
  UCHAR *bytes = static_cast<UCHAR *>(buffer);
  RtlZeroMemory(bytes, kDevicePacketBytes);
  bytes[0] = code;
  writeLe32(bytes + offsetof(DevicePacket, tag), kDeviceProtocolTag);
  RtlCopyMemory(bytes + kDevicePacketHeaderBytes, payload, kDevicePacketPayloadBytes);

  WDF_MEMORY_DESCRIPTOR descriptor;
  WDF_MEMORY_DESCRIPTOR_INIT_HANDLE(&descriptor, memory, nullptr);
  WDF_REQUEST_SEND_OPTIONS options;
  WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
  WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(kCommandWriteTimeoutMs));
  ULONG written = 0;
  // The pipe is read again under the write lock: hardware release may have withdrawn it since.
  (void)KeWaitForSingleObject(&ctx->messages.commandWrite, Executive, KernelMode, FALSE, nullptr);
  WDFUSBPIPE pipe = messageOutPipe(ctx);
  status = pipe == nullptr ? STATUS_INVALID_DEVICE_STATE
                           : WdfUsbTargetPipeWriteSynchronously(pipe, WDF_NO_HANDLE, &options, &descriptor, &written);
  KeSetEvent(&ctx->messages.commandWrite, IO_NO_INCREMENT, FALSE);
  WdfObjectDelete(memory);

  if (status == STATUS_NO_SUCH_DEVICE) {
    // The device has vanished: clients re-open it when it returns.
    WdfSpinLockAcquire(ctx->stream.lock);
    asioinfo::setDeviceGone(ctx->info);
    WdfSpinLockRelease(ctx->stream.lock);
  } else if (status == STATUS_INVALID_PARAMETER) {
    // The stack no longer takes the pipe: the device re-enumerates after a port cycle.
    WdfIoTargetStop(ctx->usb.lowerTarget, WdfIoTargetCancelSentIo);
    (void)WdfUsbTargetDeviceCyclePortSynchronously(ctx->usb.device);
  }
  if (NT_SUCCESS(status) && written < kDevicePacketBytes) status = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_MESSAGE, "command %u not written (%u bytes): %#010x", code, written,
                static_cast<ULONG>(status));
  }
  return status;
}

// Design decision: the search never examines a store entry that has not been refilled (an entry
// that has not arrived holds a packet 500 numbers old, which may well look like the reply); it
// keeps waiting within the packet's time instead. Packets are examined in arrival order for as
// long as they keep coming, not only the first four: unsolicited packets (a moving fader sends
// many) share the pipe with the replies.
_Use_decl_annotations_
bool waitReply(DeviceContext *ctx, UCHAR code, UCHAR *reply, ULONG length, ULONG firstIndex) {
  const ULONG64 searchEndMs = interruptTimeMs() + kReplySearchMs;
  for (ULONG index = firstIndex;; ++index) {
    const ULONG64 silenceEndMs = interruptTimeMs() + kReplySilenceMs;
    UCHAR packet[kDevicePacketBytes];
    PacketState state = PacketState::notYet;
    if (!waitForPacket(ctx, code, index, silenceEndMs < searchEndMs ? silenceEndMs : searchEndMs, packet, &state))
      return false;
    if (state == PacketState::overwritten) return false;
    if (packet[0] != code || readLe32(packet + offsetof(DevicePacket, tag)) != kDeviceProtocolTag) continue;
    if (reply != nullptr) {
      // The reply's bytes follow the kind and tag and must lie inside the packet.
      if (length > kDevicePacketPayloadBytes) return false;
      RtlCopyMemory(reply, packet + kDevicePacketHeaderBytes, length);
    }
    return true;
  }
}


_Use_decl_annotations_
bool exchangeCommand(DeviceContext *ctx, UCHAR code, const UCHAR *payload, UCHAR *reply, ULONG length) {
  if (ctx->usb.reducedMode || messageOutPipe(ctx) == nullptr) return false;
  (void)KeWaitForSingleObject(&ctx->messages.commandExchange, Executive, KernelMode, FALSE, nullptr);
  // Packets stored before the command was written cannot be its reply.
  const ULONG firstIndex = currentMessageCount(ctx);
  // No reply can come to a command that was never written.
  const bool found = NT_SUCCESS(sendCommand(ctx, code, payload)) && waitReply(ctx, code, reply, length, firstIndex);
  KeSetEvent(&ctx->messages.commandExchange, IO_NO_INCREMENT, FALSE);
  return found;
}
