// vorflux: private definitions shared by the driver's source files: the object contexts, the
// client table entry, the pool tag and the operations one file offers the others.
//
// The driver is a KMDF 1.7 USB function driver. The device runs at dispatch execution level with
// no framework synchronization, so every callback may run concurrently with every other; the
// driver's own stream lock (stream.lock) guards the stream and client state, the message lock
// (messages.lock) the device packet ring, and the two are never held together. Functions state the
// level they run at and the locks they need with the IRQL and lock annotations.
#pragma once

#include <ntddk.h>
#include <wdf.h>
#include <usbdi.h>
#include <usbdlib.h>
#include <wdfusb.h>

#include "trace.h"
#include "vorflux/asio_info_access.h"
#include "vorflux/driver_interface.h"
#include "vorflux/wire_protocol.h"

// Every pool allocation and framework memory object of the driver carries this tag ("Vflx").
inline constexpr ULONG kVorfluxPoolTag = 0x786C6656u;

// Stream geometry the device context is built around.
inline constexpr ULONG kStreamSlots = 15;            // IN and OUT streaming requests each
inline constexpr ULONG kUrbBytes = 4952;             // isochronous URB for 50 frames of 8 packets
inline constexpr ULONG kInTransferBytes = 134400;    // 50 frames × 8 microframes × 336 bytes
inline constexpr ULONG kInTransferPoolBytes = 2016004;
inline constexpr ULONG kInTransferPoolZeroedBytes = kStreamSlots * kInTransferBytes;
inline constexpr ULONG kMessageRingEntries = 500;
inline constexpr ULONG kMaxMidiEvents = 100;
inline constexpr ULONG kDefaultMaxPendingReads = 4;
inline constexpr ULONG kMinBlockFrames = 1;
inline constexpr ULONG kMaxBlockFrames = kMaxRecordBlockFrames;  // what the record buffer holds

// USB transfer geometry. A high-speed frame of 1 ms has 8 microframes, and every microframe carries
// one isochronous packet in each direction.
inline constexpr ULONG kPacketsPerFrame = kMicroframesPerFrame;
inline constexpr ULONG kInPacketBytes = kMaxCapturePacketBytes;              // 336: room for 7 capture frames
inline constexpr ULONG kInBytesPerFrame = kPacketsPerFrame * kInPacketBytes;  // 2,688
inline constexpr ULONG kMaxTransferFrames = 50;
static_assert(kMaxTransferFrames * kInBytesPerFrame == kInTransferBytes);

// Stream timer periods.
inline constexpr LONG kIdleTimerMs = 3;
inline constexpr LONG kWatchdogTimerMs = 100;

// One entry of the client table: a client whose buffers are initialised. Entries 0 to
// clientCount - 1 are in use and kept contiguous, because the stream engine walks them in order
// at every block boundary.
//
// Design decision: a client writes its boost deadline into the clientDeadline word of the slot it
// was given by kIoCtlInitBuffers, for as long as it lives. When an earlier client leaves and the
// later entries move up, a moved client keeps writing that same word, so the entry carries its
// slot along (deadlineSlot) and the boost reads clientDeadline[deadlineSlot] rather than the
// word of the entry's current position; a slot is never handed to a second client while its
// owner lives (see claimDeadlineSlot).
struct ClientEntry {
  ULONG clientId;
  UCHAR streamingFlag;  // the client wants audio (message 8)
  UCHAR reserved0[3];
  PUCHAR priorityByte;       // current-priority byte in the registered thread's object; null = none
  PKEVENT bufferReadyEvent;  // the same object as in the client's FileContext (no own reference)
  PKTHREAD priorityThread;   // the registered thread; priorityByte points into its object
  ULONG deadlineSlot;        // the client's word in asioInfo.clientDeadline
  ULONG reserved1;
};
#if defined(_WIN64) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8)
static_assert(sizeof(ClientEntry) == 40, "client entries are 40-byte records");
#endif

// The USB side of the device: descriptors, the configuration in force and its pipes. Written at
// hardware preparation; read everywhere without a lock.
struct UsbConfiguration {
  WDFUSBDEVICE device;  // created on first hardware preparation, kept across stop and start
  USB_DEVICE_DESCRIPTOR deviceDescriptor;
  PUSB_CONFIGURATION_DESCRIPTOR configDescriptor;  // framework memory owned by the USB device
  WDFMEMORY configDescriptorMemory;
  BOOLEAN highSpeed;
  BOOLEAN reducedMode;                             // the device presents a single interface
  PWDF_USB_INTERFACE_SETTING_PAIR interfacePairs;  // pool; one pair per interface
  WDFIOTARGET lowerTarget;                         // where the streaming requests go
  WDFUSBINTERFACE audioInInterface;                // interface number 2
  WDFUSBPIPE audioInPipe;
  WDF_USB_PIPE_INFORMATION audioInPipeInfo;
  WDFUSBINTERFACE audioOutInterface;  // interface number 1
  WDFUSBPIPE audioOutPipe;
  WDF_USB_PIPE_INFORMATION audioOutPipeInfo;
  WDFUSBINTERFACE messageInterface;  // interface number 3
  WDFUSBPIPE messageInPipe;
  WDF_USB_PIPE_INFORMATION messageInPipeInfo;
  WDFUSBPIPE messageOutPipe;
  WDF_USB_PIPE_INFORMATION messageOutPipeInfo;
};

// The device message channel (message_channel.cpp): the store of the last packets from the mixer.
struct MessageChannel {
  BOOLEAN readerStarted;  // the continuous reader on the message IN pipe runs
  WDFSPINLOCK lock;       // guards ring and count; never held with the stream lock
  KEVENT arrived;         // signalled whenever a packet has been stored
  _Guarded_by_(lock) ULONG count;  // packets stored since the device was added
  _Guarded_by_(lock) UCHAR ring[kMessageRingEntries][kDevicePacketBytes];  // entry count mod 500
  _Guarded_by_(lock) ULONG64 arrivalMs[kMessageRingEntries];  // interrupt time of each entry's read
  // Packets are filed into asioInfo in store order, by one read completion at a time.
  _Guarded_by_(lock) ULONG filed;     // packets filed so far
  _Guarded_by_(lock) BOOLEAN filing;  // a completion is filing; it takes what others store meanwhile
  // Commands awaiting a reply go to the mixer one at a time, so that a reply always belongs to
  // the command whose search finds it (a synchronization event used as a passive-level lock).
  KEVENT commandExchange;
  // The message OUT pipe is written under this (also a synchronization event used as a lock), and
  // hardware release takes it to withdraw the pipe: deconfiguration deletes the pipe object, so a
  // device message running on another thread must never write to it after that.
  KEVENT commandWrite;
};

// The audio buffers shared with clients (shared_memory.cpp). Allocated together at the first
// kIoCtlInitBuffers and published under the stream lock; inTransferPool is set last, so it alone
// says whether the set exists.
struct SharedBuffers {
  PUCHAR inTransferPool;  // non-paged pool: the slots' IN transfer buffers
  PUCHAR record;
  PMDL recordMdl;
  PUCHAR clipped;
  PMDL clippedMdl;
  PUCHAR unclipped;
  PMDL unclippedMdl;
};

// The isochronous stream (stream_engine.cpp, stream_control.cpp): the slots with their requests and
// transfer blocks, the block size and the timing derived from it, and the counts of transfers in
// flight. Everything but the slots' objects is guarded by `lock`, which also guards the client
// table and the asioInfo writes that must stay consistent.
//
// blockFrames and ringBlocks are published in asioInfo, and enabled in its isStreamingEnabled, but
// the driver keeps its own: clients may write anywhere in asioInfo, and these values size
// transfers and index the shared buffers.
struct StreamState {
  WDFSPINLOCK lock;
  WDFTIMER timer;  // 3 ms while idle, a 100 ms watchdog while transfers run

  // Slots: one IN and one OUT request each, with their transfer blocks (URBs), made at the first
  // power-up and reused for every transfer.
  WDFREQUEST inRequests[kStreamSlots];
  WDFREQUEST outRequests[kStreamSlots];
  WDFMEMORY inUrbMemory[kStreamSlots];
  WDFMEMORY outUrbMemory[kStreamSlots];
  BOOLEAN inBusy[kStreamSlots];   // the slot's IN request is in flight
  BOOLEAN outBusy[kStreamSlots];  // the slot's OUT transfer is built or in flight
  // Transfer blocks hold pointers: each slot's block starts on an 8-byte boundary (4,952 is a
  // multiple of 8).
  alignas(8) UCHAR inUrbs[kStreamSlots][kUrbBytes];
  alignas(8) UCHAR outUrbs[kStreamSlots][kUrbBytes];

  // Switches.
  BOOLEAN enabled;     // published as isStreamingEnabled
  BOOLEAN submitting;  // a submission pass is walking the slots
  BOOLEAN needsReset;  // drain, then restart before new IN transfers

  // Block size and timing (computeTiming).
  ULONG requestedBlockFrames;  // set by message 72; 0 = none yet
  ULONG extraOutputFrames;     // 0 to 2, set by message 73
  ULONG blockFrames;           // in force; 0 until the first restart
  ULONG blockBytes;            // one channel's block: blockFrames × 4
  ULONG ringBlocks;            // blocks in the playback ring
  ULONG smallBlockMode;        // blockFrames below 96: 1 ms transfers
  ULONG outputDelayMs;
  ULONG outputOffsetFrames;
  ULONG outputOffsetBytes;
  ULONG maxPendingReads;  // IN transfers kept in flight

  // Transfers in flight and the capture position.
  ULONG pendingReads;           // IN transfers in flight
  ULONG framesInFlight;         // USB frames (ms) those transfers cover
  ULONG framesIntoBlock;        // frames captured into the current block
  ULONG nextInStartFrame;       // 0 = unknown: read the device's frame number
  ULONG lastSubmittedSlot;
  ULONG lastCompletedSlot;
  ULONG consecutiveInFailures;  // IN completions without usable data since the last good one
  ULONG pendingWorkItems;       // restart work items created and not yet finished

  // Over the device's life, for the estimated sample rate.
  ULONG64 totalFramesReceived;
  ULONG totalInMilliseconds;
};

// The clients (client_table.cpp, ioctl.cpp), guarded by the stream lock.
struct ClientTable {
  ClientEntry entries[kClientSlots];  // 0 to count - 1 in use, contiguous
  ULONG count;
  ULONG nextId;                     // for the next file object opened
  PKEVENT midiEvents[kMaxMidiEvents];  // registered MIDI data-ready events, in registration order
  ULONG midiEventCount;
  ULONG priorityOffset;  // committed offset of the priority byte in a thread object; 0 = none
};

// The device context: everything one mixer owns, by owner. Zero-filled when the device is added.
struct DeviceContext {
  WDFDEVICE device;
  WDFQUEUE ioQueue;  // the default I/O control queue
  AsioInfo *info;    // the system address of asioInfo
  PMDL infoMdl;
  // The hardware was released: every I/O control is refused. Written under the stream lock with
  // release order; read without the lock through deviceReleased.
  BOOLEAN deviceRemoved;
  LONG poweredUp;         // in D0: device messages that need the mixer may be sent
  KTIMER releaseTimer;    // the release of the hardware sleeps on it in 20 ms steps
  UsbConfiguration usb;
  MessageChannel messages;
  SharedBuffers buffers;
  StreamState stream;
  ClientTable clients;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DeviceContext, GetDeviceContext)

static_assert(sizeof(MessageChannel::ring) == 500 * 64);
static_assert(sizeof(ClientTable::entries) == 100 * 40 || sizeof(void *) != 8);
static_assert(sizeof(StreamState::inUrbs) == 15 * 4952);
static_assert(sizeof(StreamState::outUrbs) == 15 * 4952);
static_assert((offsetof(DeviceContext, stream) + offsetof(StreamState, inUrbs)) % 8 == 0 &&
              (offsetof(DeviceContext, stream) + offsetof(StreamState, outUrbs)) % 8 == 0 && kUrbBytes % 8 == 0);

// One open handle: one client. Zero-filled at open.
struct FileContext {
  PVOID recordView;     // the record buffer in the client's process; null = not mapped
  PVOID unclippedView;  // the unclipped joined playback buffer in the client's process
  PVOID clippedView;    // the clipped joined playback buffer in the client's process
  PVOID infoView;       // asioInfo in the client's process
  ULONG clientId;
  ULONG priorityProbe;      // search position of the priority negotiation
  // The byte at priorityProbe is committed only once it has matched two different priorities of
  // the calling thread: a byte that did not move with a priority change is a coincidence.
  LONG probeMatchedPriority;  // the first priority matched there; 0 = none (no client thread runs at 0)
  BOOLEAN probeFollowsPriority;
  PKEVENT bufferReadyEvent;  // referenced; set exactly while the client has a table entry
  PKEVENT midiEvent;         // referenced; also listed in midiEvents
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FileContext, GetFileContext)

// Slot number of a streaming request.
struct ReadRequestContext {
  ULONG slot;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(ReadRequestContext, GetReadRequestContext)
struct WriteRequestContext {
  ULONG slot;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(WriteRequestContext, GetWriteRequestContext)
static_assert(sizeof(ReadRequestContext) == 4 && sizeof(WriteRequestContext) == 4);

// A restart work item knows its device.
struct WorkItemContext {
  DeviceContext *deviceContext;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(WorkItemContext, GetWorkItemContext)

// ---- device.cpp: set-up and tear-down ----
extern "C" DRIVER_INITIALIZE DriverEntry;
EVT_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
EVT_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
EVT_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry;
EVT_WDF_DEVICE_D0_EXIT EvtDeviceD0Exit;
EVT_WDF_OBJECT_CONTEXT_DESTROY EvtDeviceDestroy;

// ---- shared_memory.cpp: the shared regions ----
// Allocates a region of exactly `bytes` from pages below 4 GiB, maps it into system space and
// zero-fills it. STATUS_INSUFFICIENT_RESOURCES when any step fails (nothing is left allocated).
_IRQL_requires_max_(APC_LEVEL)
NTSTATUS allocateSharedRegion(SIZE_T bytes, PMDL *mdl, PUCHAR *systemAddress);
// Unmaps and frees a region if present and clears both pointers.
_IRQL_requires_max_(APC_LEVEL)
void freeSharedRegion(PMDL *mdl, PUCHAR *systemAddress);
// The record buffer, the two joined playback buffers and the IN transfer pool, allocated once at
// the first kIoCtlInitBuffers.
_IRQL_requires_(PASSIVE_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
NTSTATUS allocateSharedBuffers(DeviceContext *ctx);
// Frees whatever of the audio buffers exists.
_IRQL_requires_max_(APC_LEVEL)
void freeSharedBuffers(DeviceContext *ctx);
// Maps a region into the calling process (user mode, cached) and stores the address in *view,
// unless *view is already set. STATUS_INSUFFICIENT_RESOURCES when the mapping fails.
_IRQL_requires_(PASSIVE_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
NTSTATUS mapRegionIntoCaller(DeviceContext *ctx, PMDL mdl, PVOID *view);

// ---- ioctl.cpp: clients and I/O controls ----
EVT_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate;
EVT_WDF_FILE_CLEANUP EvtFileCleanup;
EVT_WDF_IO_IN_CALLER_CONTEXT EvtIoInCallerContext;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
// Ends a client's streaming registration, MIDI registration and views (kIoCtlDisposeOfBuffers and
// cleanup). Runs in the client's process.
_IRQL_requires_(PASSIVE_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
void releaseClient(DeviceContext *ctx, FileContext *file);

// ---- client_table.cpp: the client table and the MIDI event list ----
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
ClientEntry *findClientEntry(DeviceContext *ctx, ULONG clientId);
// Removes the entry, moving the later ones up by one place.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
void removeClientEntry(DeviceContext *ctx, ClientEntry *entry);
// Table entries whose streamingFlag is set.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
ULONG countStreamingClients(const DeviceContext *ctx);
// The lowest clientDeadline word no table entry holds; kClientSlots when all are held.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
ULONG claimDeadlineSlot(const DeviceContext *ctx);
// Signals every table entry's buffer-ready event.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
void signalAllClients(DeviceContext *ctx, KPRIORITY increment);
// Removes one event from midiEvents, moving the later ones up; false if it is not listed.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
bool removeMidiEvent(DeviceContext *ctx, PKEVENT event);

// ---- stream_control.cpp: streaming switch, block size, restart, timer ----
// Also called without the lock by the destroy callback, when nothing else runs.
_IRQL_requires_max_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
void setStreamingEnabled(DeviceContext *ctx, bool on);
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
void computeTiming(DeviceContext *ctx);
// Lets go of the lock and takes it again to queue a restart.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
void checkBlockSize(DeviceContext *ctx);
_IRQL_requires_max_(DISPATCH_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
NTSTATUS queueRestart(DeviceContext *ctx);
EVT_WDF_WORKITEM EvtRestartWorkItem;
// Starts IN transfers up to maxPendingReads; lets go of the lock for each submission. Returns how
// many it started.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
ULONG runSubmissionPass(DeviceContext *ctx);
EVT_WDF_TIMER EvtStreamTimer;
// Starts (or re-arms) the one-shot stream timer.
_IRQL_requires_max_(DISPATCH_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
void startStreamTimer(DeviceContext *ctx, LONG milliseconds);
// Message 72 SET: a new block size, 1 to 3,000 frames; false (nothing changed) outside that range.
_IRQL_requires_max_(DISPATCH_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
bool setRequestedBlockFrames(DeviceContext *ctx, ULONG frames);
// Message 73 SET: 0 to 2 extra frames of output delay; larger values are ignored.
_IRQL_requires_max_(DISPATCH_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
void setExtraOutputFrames(DeviceContext *ctx, ULONG frames);

// ---- stream_engine.cpp: the isochronous stream engine ----
// At power up: the 30 streaming requests and their URB memory objects (only what is missing).
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS createStreamRequests(DeviceContext *ctx);
// All 30 requests exist; no IN transfer starts before.
_IRQL_requires_max_(DISPATCH_LEVEL)
bool streamRequestsReady(const DeviceContext *ctx);
// Sizes, builds and sends one IN transfer on a slot marked inBusy. False when the request could
// not be formatted: it was not sent and the slot is free again.
_IRQL_requires_max_(DISPATCH_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
bool submitInTransfer(DeviceContext *ctx, ULONG slot);
// A slot's transfer blocks and IN transfer buffer.
inline _URB_ISOCH_TRANSFER &inUrb(DeviceContext *ctx, ULONG slot) {
  return reinterpret_cast<PURB>(ctx->stream.inUrbs[slot])->UrbIsochronousTransfer;
}
inline _URB_ISOCH_TRANSFER &outUrb(DeviceContext *ctx, ULONG slot) {
  return reinterpret_cast<PURB>(ctx->stream.outUrbs[slot])->UrbIsochronousTransfer;
}
inline PUCHAR inTransferBuffer(DeviceContext *ctx, ULONG slot) { return ctx->buffers.inTransferPool + slot * kInTransferBytes; }
// Whether the hardware was released, read without the stream lock.
inline bool deviceReleased(const DeviceContext *ctx) {
  return ReadAcquire8(reinterpret_cast<const volatile CHAR *>(&ctx->deviceRemoved)) != 0;
}
// The message OUT pipe, or null once hardware release withdrew it; read without a lock.
inline WDFUSBPIPE messageOutPipe(DeviceContext *ctx) {
  return static_cast<WDFUSBPIPE>(
      InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile *>(&ctx->usb.messageOutPipe), nullptr, nullptr));
}
EVT_WDF_REQUEST_COMPLETION_ROUTINE EvtInTransferComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE EvtOutTransferComplete;

// ---- in_transfer.cpp: the captured data of a finished IN transfer ----
// The IN completion's work on a slot's finished transfer: de-interleaves the captured frames into
// the record buffer, counts blocks when `advance` is set and, with fillOut, completes the slot's
// OUT transfer. Returns whether a block boundary was crossed.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
bool processInTransfer(DeviceContext *ctx, ULONG slot, bool advance, bool fillOut);

// ---- statistics.cpp: the stats words of asioInfo, written by the driver only ----
// Only the driver writes them, always under the stream lock, with plain stores: some words
// straddle cache lines, where locked instructions would split, and a reader only copies them and
// clears them. The one-word updates are inline: the IN completion makes them for every packet.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
inline void statsAdd(DeviceContext *ctx, ULONG word, ULONG amount = 1) { ctx->info->stats[word] += amount; }
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
inline void statsSet(DeviceContext *ctx, ULONG word, ULONG value) { ctx->info->stats[word] = value; }
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
inline void setGenericFlag(DeviceContext *ctx, ULONG flag) { ctx->info->stats[StatsWord::genericFlags] |= flag; }
// Appends to one of the 10-word histories: a ring whose next entry is held in the word before it
// (its index word names it).
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
inline void recordHistory(DeviceContext *ctx, ULONG indexWord, ULONG value) {
  ULONG index = ctx->info->stats[indexWord];
  if (index >= kStatsHistoryLength) index = 0;  // a reader may have written anything there
  ctx->info->stats[indexWord + 1 + index] = value;
  ctx->info->stats[indexWord] = (index + 1) % kStatsHistoryLength;
}
// A completed IN transfer that delivered data: its empty packets (length 0).
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
void recordEmptyInPackets(DeviceContext *ctx, const _URB_ISOCH_TRANSFER &urb);
// A failed IN transfer: its request, URB and first packet status.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
void recordInFailure(DeviceContext *ctx, NTSTATUS requestStatus, const _URB_ISOCH_TRANSFER &urb);
// The end of processInTransfer: received frames and the sample rate they give, the capture
// position, and whether the transfer reached its block boundary.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
void recordInTransfer(DeviceContext *ctx, ULONG packets, ULONG frames, bool emptyPacket, bool crossed);
// A completed OUT transfer: bad packets, or the statuses of a failure; then writesOk/writesFailed.
_IRQL_requires_(DISPATCH_LEVEL) _Requires_lock_held_(ctx->stream.lock)
void recordOutCompletion(DeviceContext *ctx, bool ok, NTSTATUS requestStatus, const _URB_ISOCH_TRANSFER &urb);

// ---- message_channel.cpp: the device message channel ----
// At device add: the arrival event and the command exchange and write locks.
_IRQL_requires_(PASSIVE_LEVEL)
void initializeMessageChannel(DeviceContext *ctx);
// At hardware release, before deconfiguration: waits for a command write in progress, then no
// command is written any more (until hardware preparation takes the pipe again).
_IRQL_requires_(PASSIVE_LEVEL)
void withdrawMessageOutPipe(DeviceContext *ctx);
// At hardware preparation: the continuous reader on messageInPipe (64-byte reads, 15 pending).
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS configureMessageReader(DeviceContext *ctx);
// At power up (not in reduced mode): starts the reader and announces the host to the mixer.
_IRQL_requires_(PASSIVE_LEVEL)
void startMessageChannel(DeviceContext *ctx);
EVT_WDF_USB_READER_COMPLETION_ROUTINE EvtMessageRead;
// Files one incoming packet by its kind; nowMs is interrupt time in milliseconds. Takes the
// stream lock itself.
_IRQL_requires_max_(DISPATCH_LEVEL) _Requires_lock_not_held_(ctx->messages.lock)
void dispatchDevicePacket(DeviceContext *ctx, const UCHAR *packet, ULONG64 nowMs);
// Writes one command packet with a 59-byte payload. A command that was not written fails its
// message (and an exchange does not wait for its reply); the device's answer comes through
// waitReply alone.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS sendCommand(DeviceContext *ctx, UCHAR code, const UCHAR *payload);
// Looks for the reply to command `code` among the packets numbered firstIndex and later; copies
// `length` payload bytes to reply when given. False when no reply came in time.
_IRQL_requires_(PASSIVE_LEVEL)
bool waitReply(DeviceContext *ctx, UCHAR code, UCHAR *reply, ULONG length, ULONG firstIndex);
// One command and its reply, under commandExchange. False in reduced mode or without a reply.
_IRQL_requires_(PASSIVE_LEVEL)
bool exchangeCommand(DeviceContext *ctx, UCHAR code, const UCHAR *payload, UCHAR *reply, ULONG length);

// ---- device_message.cpp: kIoCtlDeviceMessage ----
// STATUS_SUCCESS when the message succeeded, STATUS_INTERNAL_ERROR when it failed, and
// STATUS_DEVICE_NOT_READY at once for a message that needs the mixer while it sleeps; out was
// zero-filled by the caller.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS handleDeviceMessage(DeviceContext *ctx, const DeviceMessageIn &in, DeviceMessageOut &out,
                             const FileContext &file);
