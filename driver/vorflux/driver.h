// vorflux: private definitions shared by the driver's source files: the object contexts, the
// client table entry, the pool tag and the operations one file offers the others.
//
// The driver is a KMDF 1.7 USB function driver. The device runs at dispatch execution level with
// no framework synchronization, so every callback may run concurrently with every other; the
// driver's own streamLock guards the stream and client state, messageLock the device packet ring,
// and the two are never held together.
#pragma once

#include <ntddk.h>
#include <wdf.h>
#include <usbdi.h>
#include <usbdlib.h>
#include <wdfusb.h>

#include "vorflux_interface.h"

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

// The device context: everything one mixer owns. Zero-filled when the device is added. Fields that
// only the stream engine or the message channel use are kept here in their place so that the
// context's layout does not change when those parts are added.
struct DeviceContext {
  WDFDEVICE device;
  WDFUSBDEVICE usbDevice;  // created on first hardware preparation, kept across stop and start
  USB_DEVICE_DESCRIPTOR deviceDescriptor;
  PUSB_CONFIGURATION_DESCRIPTOR configDescriptor;  // framework memory owned by usbDevice
  WDFMEMORY configDescriptorMemory;
  BOOLEAN highSpeed;
  PWDF_USB_INTERFACE_SETTING_PAIR interfacePairs;  // pool; one pair per interface
  BOOLEAN reducedMode;  // the device presents a single interface
  BOOLEAN bootDeviceValid;
  BOOLEAN bootDeviceValue;
  WDFUSBINTERFACE audioInInterface;  // interface number 2
  WDFIOTARGET lowerTarget;
  WDFUSBPIPE audioInPipe;
  WDF_USB_PIPE_INFORMATION audioInPipeInfo;
  WDFTIMER timer;
  WDFUSBINTERFACE audioOutInterface;  // interface number 1
  WDFUSBPIPE audioOutPipe;
  WDF_USB_PIPE_INFORMATION audioOutPipeInfo;
  WDFUSBINTERFACE messageInterface;  // interface number 3
  WDFUSBPIPE messageInPipe;
  WDF_USB_PIPE_INFORMATION messageInPipeInfo;
  WDFUSBPIPE messageOutPipe;
  WDF_USB_PIPE_INFORMATION messageOutPipeInfo;
  BOOLEAN readerStarted;
  KEVENT messageArrived;
  ULONG messageCount;
  UCHAR messageRing[kMessageRingEntries][kDevicePacketBytes];
  WDFSPINLOCK streamLock;
  WDFSPINLOCK messageLock;
  ULONG nextInStartFrame;
  WDFREQUEST inRequests[kStreamSlots];
  WDFREQUEST outRequests[kStreamSlots];
  BOOLEAN inBusy[kStreamSlots];
  BOOLEAN outBusy[kStreamSlots];
  // Transfer blocks hold pointers: each slot's block starts on an 8-byte boundary (4,952 is a
  // multiple of 8).
  alignas(8) UCHAR inUrbs[kStreamSlots][kUrbBytes];
  alignas(8) UCHAR outUrbs[kStreamSlots][kUrbBytes];
  WDFMEMORY inUrbMemory[kStreamSlots];
  WDFMEMORY outUrbMemory[kStreamSlots];
  BOOLEAN streamingEnabled;
  ULONG consecutiveInFailures;
  BOOLEAN submitting;
  BOOLEAN needsReset;
  PUCHAR recordBuffer;
  PMDL recordMdl;
  PUCHAR infoBuffer;
  PMDL infoMdl;
  ULONG lastSubmittedSlot;
  ULONG maxPendingReads;
  ULONG pendingReads;
  ULONG framesInFlight;
  ULONG outputOffsetFrames;
  ULONG outputOffsetBytes;
  ULONG outputDelayMs;
  ULONG lastCompletedSlot;
  ULONG priorityOffset;  // committed offset of the priority byte in a thread object; 0 = none
  PKEVENT midiEvents[kMaxMidiEvents];
  ULONG midiEventCount;
  ULONG smallBlockMode;
  AsioInfo *info;  // the system address of asioInfo (equal to infoBuffer)
  ClientEntry clients[kClientSlots];
  ULONG nextClientId;
  ULONG clientCount;
  ULONG blockFrames;
  ULONG blockBytes;
  ULONG ringBlocks;
  ULONG framesIntoBlock;
  ULONG requestedBlockFrames;  // set by message 72; 0 = none yet
  ULONG extraOutputFrames;     // 0 to 2, set by message 73
  PUCHAR inTransferPool;  // non-null only when every shared buffer is allocated
  PUCHAR clippedBuffer;
  PMDL clippedMdl;
  PUCHAR unclippedBuffer;
  PMDL unclippedMdl;
  BOOLEAN deviceRemoved;  // the hardware was released: every I/O control is refused
  ULONG pendingWorkItems;
  KTIMER releaseTimer;
  WDFQUEUE ioQueue;
  ULONG64 totalFramesReceived;
  ULONG totalInMilliseconds;
  // Commands awaiting a reply go to the mixer one at a time, so that a reply always belongs to
  // the command whose search finds it (a synchronization event used as a passive-level lock).
  KEVENT commandExchange;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DeviceContext, GetDeviceContext)

static_assert(sizeof(DeviceContext::messageRing) == 500 * 64);
static_assert(sizeof(DeviceContext::clients) == 100 * 40 || sizeof(void *) != 8);
static_assert(sizeof(DeviceContext::inUrbs) == 15 * 4952);
static_assert(sizeof(DeviceContext::outUrbs) == 15 * 4952);
static_assert(offsetof(DeviceContext, inUrbs) % 8 == 0 && kUrbBytes % 8 == 0);

// One open handle: one client. Zero-filled at open.
struct FileContext {
  PVOID recordView;     // the record buffer in the client's process; null = not mapped
  PVOID unclippedView;  // the unclipped joined playback buffer in the client's process
  PVOID clippedView;    // the clipped joined playback buffer in the client's process
  PVOID infoView;       // asioInfo in the client's process
  ULONG clientId;
  ULONG priorityProbe;      // search position of the priority negotiation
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
NTSTATUS allocateSharedRegion(SIZE_T bytes, PMDL *mdl, PUCHAR *systemAddress);
// Unmaps and frees a region if present and clears both pointers.
void freeSharedRegion(PMDL *mdl, PUCHAR *systemAddress);
// The record buffer, the two joined playback buffers and the IN transfer pool, allocated once at
// the first kIoCtlInitBuffers. Passive level, without streamLock.
NTSTATUS allocateSharedBuffers(DeviceContext *ctx);
// Frees whatever of the audio buffers exists.
void freeSharedBuffers(DeviceContext *ctx);
// Maps a region into the calling process (user mode, cached) and stores the address in *view,
// unless *view is already set. STATUS_INSUFFICIENT_RESOURCES when the mapping fails.
NTSTATUS mapRegionIntoCaller(DeviceContext *ctx, PMDL mdl, PVOID *view);

// ---- ioctl.cpp: clients and I/O controls ----
EVT_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate;
EVT_WDF_FILE_CLEANUP EvtFileCleanup;
EVT_WDF_IO_IN_CALLER_CONTEXT EvtIoInCallerContext;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
// Ends a client's streaming registration, MIDI registration and views (kIoCtlDisposeOfBuffers and
// cleanup). Runs in the client's process; takes streamLock itself.
void releaseClient(DeviceContext *ctx, FileContext *file);

// ---- client_table.cpp: the client table and the MIDI event list (streamLock held) ----
ClientEntry *findClientEntry(DeviceContext *ctx, ULONG clientId);
// Removes the entry, moving the later ones up by one place.
void removeClientEntry(DeviceContext *ctx, ClientEntry *entry);
// The lowest clientDeadline word no table entry holds; kClientSlots when all are held.
ULONG claimDeadlineSlot(const DeviceContext *ctx);
// Signals every table entry's buffer-ready event.
void signalAllClients(DeviceContext *ctx, KPRIORITY increment);
// Removes one event from midiEvents, moving the later ones up; false if it is not listed.
bool removeMidiEvent(DeviceContext *ctx, PKEVENT event);

// ---- stream_control.cpp: streaming switch, block size, restart, timer ----
// All but the work item and the timer callback are called with streamLock held.
void setStreamingEnabled(DeviceContext *ctx, bool on);
void computeTiming(DeviceContext *ctx);
// May release and re-take streamLock (to queue a restart).
void checkBlockSize(DeviceContext *ctx);
// Called without streamLock.
NTSTATUS queueRestart(DeviceContext *ctx);
EVT_WDF_WORKITEM restartWorkItem;
ULONG runSubmissionPass(DeviceContext *ctx);
EVT_WDF_TIMER onStreamTimer;
// Starts (or re-arms) the one-shot stream timer; called without streamLock.
void startStreamTimer(DeviceContext *ctx, LONG milliseconds);
// Message 72 SET: a new block size, 1 to 3,000 frames; false (nothing changed) outside that range.
// Called without streamLock.
bool setRequestedBlockFrames(DeviceContext *ctx, ULONG frames);
// Message 73 SET: 0 to 2 extra frames of output delay; larger values are ignored.
// Called without streamLock.
void setExtraOutputFrames(DeviceContext *ctx, ULONG frames);

// ---- stream_engine.cpp: the isochronous stream engine ----
// At power up: the 30 streaming requests and their URB memory objects (only what is missing).
NTSTATUS createStreamRequests(DeviceContext *ctx);
// All 30 requests exist; no IN transfer starts before.
bool streamRequestsReady(const DeviceContext *ctx);
// Sizes, builds and sends one IN transfer on a slot marked inBusy (called without streamLock).
// False when the request could not be formatted: it was not sent and the slot is free again.
bool submitInTransfer(DeviceContext *ctx, ULONG slot);
EVT_WDF_REQUEST_COMPLETION_ROUTINE onInTransferComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE onOutTransferComplete;
// The IN completion's work on a slot's finished transfer (streamLock held): de-interleaves the
// captured frames into the record buffer, counts blocks when `advance` is set and, with fillOut,
// completes the slot's OUT transfer. Returns whether a block boundary was crossed.
bool processInTransfer(DeviceContext *ctx, ULONG slot, bool advance, bool fillOut);

// ---- message_channel.cpp: the device message channel ----
// At device add: the command exchange lock.
void initializeMessageChannel(DeviceContext *ctx);
// At hardware preparation: the continuous reader on messageInPipe (64-byte reads, 15 pending).
NTSTATUS configureMessageReader(DeviceContext *ctx);
// At power up (not in reduced mode): starts the reader and announces the host to the mixer.
void startMessageChannel(DeviceContext *ctx);
EVT_WDF_USB_READER_COMPLETION_ROUTINE onMessageRead;
// Files one incoming packet by its kind; nowMs is interrupt time in milliseconds.
void dispatchDevicePacket(DeviceContext *ctx, const UCHAR *packet, ULONG64 nowMs);
// Writes one command packet with a 59-byte payload (passive level). The status is only for
// tests: callers learn of the device's answer through waitReply alone.
NTSTATUS sendCommand(DeviceContext *ctx, UCHAR code, const UCHAR *payload);
NTSTATUS sendCommandNoPayload(DeviceContext *ctx, UCHAR code);
// Looks for the reply to command `code` among the packets numbered firstIndex and later; copies
// `length` payload bytes to reply when given. False when no reply came in time.
bool waitReply(DeviceContext *ctx, UCHAR code, UCHAR *reply, ULONG length, ULONG firstIndex);
// One command and its reply, under commandExchange. False in reduced mode or without a reply.
bool exchangeCommand(DeviceContext *ctx, UCHAR code, const UCHAR *payload, UCHAR *reply, ULONG length);

// ---- device_message.cpp: kIoCtlDeviceMessage ----
// True when the message succeeded; out was zero-filled by the caller.
bool handleDeviceMessage(DeviceContext *ctx, const DeviceMessageIn &in, DeviceMessageOut &out, const FileContext &file);
