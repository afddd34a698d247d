// The interface between the kernel driver vorflux and the ASIO driver DLL: device-interface
// class, I/O control codes, the records that cross the boundary, device message ids and the shared
// asioInfo record.
//
// Included by kernel code and by user-mode code (also when built against the real Windows
// headers), so it depends on nothing but the C headers and the wire protocol. Every record is
// packed and little-endian; the static_asserts pin each field to its byte offset, because a layout
// change here silently breaks every client already installed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vorflux/wire_protocol.h"

// ---------------------------------------------------------------------------------------------
// Device-interface class. The driver registers it for each device; the DLL enumerates it. The
// value is held in a layout-identical struct of our own so that this header needs neither world's
// GUID declaration; toPlatformGuid<GUID>(kVorfluxInterfaceGuid) gives the platform's type.
// ---------------------------------------------------------------------------------------------
struct VorfluxGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(VorfluxGuid) == 16);

// {4A08B53F-180E-4EE8-8A88-B365F5392D1B}
inline constexpr VorfluxGuid kVorfluxInterfaceGuid = {
    0x4A08B53Fu, 0x180Eu, 0x4EE8u, {0x8A, 0x88, 0xB3, 0x65, 0xF5, 0x39, 0x2D, 0x1B}};

// The ASIO driver's COM class: its class id, the interface id under which the driver object hands
// out its ASIO interface, and the CLSID value registered under SOFTWARE\ASIO.
// {405EA249-0D37-41A8-A909-635753BB420E}
inline constexpr VorfluxGuid kQuilAsioDriverClsid = {
    0x405EA249u, 0x0D37u, 0x41A8u, {0xA9, 0x09, 0x63, 0x57, 0x53, 0xBB, 0x42, 0x0E}};

template <typename GuidType>
constexpr GuidType toPlatformGuid(const VorfluxGuid &g) {
  return GuidType{g.data1,
                  g.data2,
                  g.data3,
                  {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                   g.data4[6], g.data4[7]}};
}

// ---------------------------------------------------------------------------------------------
// I/O control codes: device type "unknown" (0x22), buffered, any access, so 0x220000 + 4 × f.
// ---------------------------------------------------------------------------------------------
constexpr uint32_t vorfluxControlCode(uint32_t function) {
  constexpr uint32_t kDeviceTypeUnknown = 0x22;
  constexpr uint32_t kMethodBuffered = 0;
  constexpr uint32_t kAnyAccess = 0;
  return (kDeviceTypeUnknown << 16) | (kAnyAccess << 14) | (function << 2) | kMethodBuffered;
}

inline constexpr uint32_t kIoCtlNegotiateThreadPriority = vorfluxControlCode(0);
inline constexpr uint32_t kIoCtlGetClientId = vorfluxControlCode(1);
inline constexpr uint32_t kIoCtlInitBuffers = vorfluxControlCode(2);
inline constexpr uint32_t kIoCtlRegisterPriorityThread = vorfluxControlCode(3);
inline constexpr uint32_t kIoCtlDeviceMessage = vorfluxControlCode(4);
inline constexpr uint32_t kIoCtlGetAsioInfo = vorfluxControlCode(5);
// Function 6 is not assigned and is refused like any unknown code.
inline constexpr uint32_t kIoCtlDisposeOfBuffers = vorfluxControlCode(7);
inline constexpr uint32_t kIoCtlSetupMidiEvent = vorfluxControlCode(8);

static_assert(kIoCtlNegotiateThreadPriority == 0x220000);
static_assert(kIoCtlGetClientId == 0x220004);
static_assert(kIoCtlInitBuffers == 0x220008);
static_assert(kIoCtlRegisterPriorityThread == 0x22000C);
static_assert(kIoCtlDeviceMessage == 0x220010);
static_assert(kIoCtlGetAsioInfo == 0x220014);
static_assert(kIoCtlDisposeOfBuffers == 0x22001C);
static_assert(kIoCtlSetupMidiEvent == 0x220020);

// ---------------------------------------------------------------------------------------------
// Shared region sizes (the audio format is the wire format: see wire_protocol.h).
// ---------------------------------------------------------------------------------------------
// Record buffer: 12 channels × 2 halves × at most 3,000 frames of 4 bytes, plus 4 spare bytes.
inline constexpr uint32_t kRecordBufferBytes = 288004;
inline constexpr uint32_t kMaxRecordBlockFrames = 3000;
// Clipped and unclipped joined playback buffers: ring plus tail area, plus 4 spare bytes.
inline constexpr uint32_t kJoinedPlaybackBufferBytes = 1145604;
// The playback ring and its tail area together never pass this limit.
inline constexpr uint32_t kPlaybackRingAndTailLimitBytes = 1145600;
inline constexpr uint32_t kAsioInfoBytes = 123255;

static_assert(kCaptureChannels * 2 * kMaxRecordBlockFrames * 4 + 4 == kRecordBufferBytes);
static_assert(kPlaybackRingAndTailLimitBytes + 4 == kJoinedPlaybackBufferBytes);

// ---------------------------------------------------------------------------------------------
// asioInfo geometry.
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t kClientSlots = 100;
inline constexpr uint32_t kMaxRingBlocks = 15;
inline constexpr uint32_t kHidiRingEntries = 1000;
inline constexpr uint32_t kHidiSlotBytes = kHidiPacketBytes + 4;  // the packet and its arrival time
inline constexpr uint32_t kCPacketRingEntries = 1000;
inline constexpr uint32_t kStatsWords = 66;
inline constexpr uint32_t kStatsHistoryLength = 10;

// Word indices of asioInfo.stats. A history is a ring of kStatsHistoryLength words whose next
// entry is held in the word just before it.
struct StatsWord {
  static constexpr uint32_t readsOk = 0;
  static constexpr uint32_t readsFailed = 1;
  static constexpr uint32_t readEmptyPackets = 2;
  static constexpr uint32_t writesOk = 3;
  static constexpr uint32_t writesFailed = 4;
  static constexpr uint32_t writeBadPackets = 5;
  static constexpr uint32_t userSlips = 6;
  static constexpr uint32_t kernUnder = 7;
  static constexpr uint32_t kernOver = 8;
  static constexpr uint32_t rdReqError = 9;
  static constexpr uint32_t rdUrbError = 10;
  static constexpr uint32_t rdUframeError = 11;
  static constexpr uint32_t rdUframeErrorIdxs = 12;
  static constexpr uint32_t wrReqError = 13;
  static constexpr uint32_t wrUrbError = 14;
  static constexpr uint32_t wrUframeError = 15;
  static constexpr uint32_t unusedUsbRdBuf = 16;
  static constexpr uint32_t pendingRdFrames = 17;
  static constexpr uint32_t estSampleRate = 18;
  static constexpr uint32_t hidiPackets = 19;
  static constexpr uint32_t patternMismatches = 20;
  static constexpr uint32_t genericFlags = 21;
  static constexpr uint32_t uframeSamplesIndex = 22;
  static constexpr uint32_t uframeSamples = 23;  // 10 words
  static constexpr uint32_t usbRdFramesIndex = 33;
  static constexpr uint32_t usbRdFrames = 34;  // 10 words
  static constexpr uint32_t leftoverRdBufIndex = 44;
  static constexpr uint32_t leftoverRdBuf = 45;  // 10 words
  static constexpr uint32_t readReqSamplesIndex = 55;
  static constexpr uint32_t readReqSamples = 56;  // 10 words
};
static_assert(StatsWord::uframeSamples + kStatsHistoryLength == StatsWord::usbRdFramesIndex);
static_assert(StatsWord::usbRdFrames + kStatsHistoryLength == StatsWord::leftoverRdBufIndex);
static_assert(StatsWord::leftoverRdBuf + kStatsHistoryLength == StatsWord::readReqSamplesIndex);
static_assert(StatsWord::readReqSamples + kStatsHistoryLength == kStatsWords);

// Warning bits of stats[StatsWord::genericFlags]; the driver only ever sets them.
struct GenericFlag {
  static constexpr uint32_t severalBlockBoundariesInOneRead = 0x4;
  static constexpr uint32_t tailRequestOverwritten = 0x8;
  static constexpr uint32_t inPacketNotWholeFrames = 0x10;
  static constexpr uint32_t ringTooLarge = 0x20;
  static constexpr uint32_t outputOffsetTooLarge = 0x40;
  static constexpr uint32_t inPacketTooLong = 0x80;
  static constexpr uint32_t inCompletedOutOfOrder = 0x100;
  static constexpr uint32_t inPacketEmpty = 0x200;
};

// ---------------------------------------------------------------------------------------------
// Device messages (kIoCtlDeviceMessage): each id asks the driver for a local answer, a change of
// its state, or a command to the mixer. GET asks, SET tells.
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t kDevMsgGet = 0;
inline constexpr uint32_t kDevMsgSet = 1;

inline constexpr uint32_t kDevMsgClientStreaming = 8;      // get/set: this client's streaming flag
inline constexpr uint32_t kDevMsgHidiPacket = 32;          // set: byte 0 count n (1-58), bytes 1..n MIDI
inline constexpr uint32_t kDevMsgSettingWord = 33;         // set: a setting word for the mixer
inline constexpr uint32_t kDevMsgUsbPortStatus = 34;       // get: port status word
inline constexpr uint32_t kDevMsgBootDevice = 35;          // get: boot state (1 byte); set 1: enter boot loader
inline constexpr uint32_t kDevMsgFlash = 36;               // get: read; set: write 32 bytes (big-endian address)
inline constexpr uint32_t kDevMsgFirmwareUpdateDone = 37;  // set: value 0
inline constexpr uint32_t kDevMsgProductId = 64;           // get: USB product id
inline constexpr uint32_t kDevMsgVendorId = 65;            // get: USB vendor id
inline constexpr uint32_t kDevMsgDriverVersion = 66;       // get: driver version word
inline constexpr uint32_t kDevMsgUsbSpeed = 67;            // get: 2 at high speed, else 1
inline constexpr uint32_t kDevMsgFirmwareVersion = 69;     // get: 6-byte firmware version reply
inline constexpr uint32_t kDevMsgAltProductId = 71;        // set: 0 selects the alternate product id
inline constexpr uint32_t kDevMsgBlockSamples = 72;        // set: block size in frames
inline constexpr uint32_t kDevMsgBufferExtraMs = 73;       // set: 0, 1 or 2 extra frames of output delay

inline constexpr uint32_t kDeviceMessageValueBytes = 64;
inline constexpr uint32_t kDeviceMessageReplyBytes = 64;

// ---------------------------------------------------------------------------------------------
// Records.
// ---------------------------------------------------------------------------------------------
#pragma pack(push, 1)

struct NegotiatePriorityIn {
  uint32_t isTimeCritical;  // informational; the driver ignores it
  uint32_t commit;          // non-zero: keep a found offset device-wide
};

struct NegotiatePriorityOut {
  uint32_t advanced;  // 1 if the search moved past this client's stored position
  uint32_t offset;    // search position reached in the calling thread's kernel thread object
};

struct InitBuffersIn {
  uint64_t bufferReadyEvent;  // event handle in the calling process
};

// Addresses are valid in the calling process only.
struct InitBuffersOut {
  uint64_t recordBuffer;
  uint64_t clippedPlaybackBuffer;
  uint64_t unclippedPlaybackBuffer;
  uint64_t asioInfo;
  uint32_t clientSlot;  // selects the client's word of asioInfo.clientDeadline
};

struct DeviceMessageIn {
  uint32_t id;
  uint32_t direction;  // kDevMsgGet or kDevMsgSet
  uint8_t value[kDeviceMessageValueBytes];  // numbers little-endian from the start
};

struct DeviceMessageOut {
  uint8_t reply[kDeviceMessageReplyBytes];  // a uint32 for numeric replies, else the reply packet's payload
};

struct HidiSlot {
  uint8_t packet[kHidiPacketBytes];
  uint32_t arrivalMs;  // low 32 bits of interrupt time in milliseconds
};

// The shared status record, mapped into the driver and every client. Comments name the writer.
struct AsioInfo {
  uint8_t elevatedPriorityReady;          // driver
  uint64_t lastBlockTime;                 // driver: interrupt time of the last block boundary
  uint64_t clientDeadline[kClientSlots];  // clients: boost deadline per client slot
  int32_t userSlipAccumulator;            // clients add, driver moves it into stats
  uint32_t activeClientCount;             // driver
  uint32_t isStreamingEnabled;            // driver
  uint64_t asioBlockCount;                // driver
  uint32_t blockMixCount[kMaxRingBlocks];  // clients mix-count per ring block; driver clears
  int32_t tailRequestBytes;               // driver; clients clear
  uint32_t tailActive;                    // clients
  uint32_t tailOffset;                    // clients
  uint32_t tailRemaining;                 // clients
  uint32_t hidiWriteCount;                // driver
  HidiSlot hidiRing[kHidiRingEntries];    // driver
  uint32_t cPacketWriteCount;             // driver
  uint8_t cPacketRing[kCPacketRingEntries][kCPacketBytes];  // driver
  uint32_t portStatusChangeCount;         // driver
  uint8_t portStatus[kUsbPortCount];      // driver
  uint32_t midiInChannel;                 // DLL
  uint32_t midiOutChannel;                // DLL
  uint8_t deviceGone;                     // driver
  uint8_t bootDeviceValue;                // driver
  uint8_t bootDeviceValid;                // driver
  uint8_t settingsInitialized;            // DLL
  uint8_t kernelLoopback;                 // DLL
  uint8_t asioNotifyTiming;               // DLL
  uint8_t eraseBuffers;                   // DLL
  uint8_t disablePriorityBoost;           // nobody in this system
  uint32_t sampleRate;                    // driver and DLL
  uint32_t blockFrames;                   // driver and DLL
  uint32_t ringBlocks;                    // driver
  uint32_t maxPendingReadsOverride;       // DLL
  uint32_t outputDelayOverride;           // DLL
  uint32_t outputOffsetOverride;          // DLL
  uint32_t lastotherportcontrolstatus;    // driver (DLL may restore it)
  uint32_t lastFirmwareUpdate;            // DLL
  uint8_t reserved[24];
  uint32_t stats[kStatsWords];            // driver; a reader copies and clears
};

#pragma pack(pop)

static_assert(sizeof(NegotiatePriorityIn) == 8);
static_assert(offsetof(NegotiatePriorityIn, isTimeCritical) == 0);
static_assert(offsetof(NegotiatePriorityIn, commit) == 4);

static_assert(sizeof(NegotiatePriorityOut) == 8);
static_assert(offsetof(NegotiatePriorityOut, advanced) == 0);
static_assert(offsetof(NegotiatePriorityOut, offset) == 4);

static_assert(sizeof(InitBuffersIn) == 8);
static_assert(offsetof(InitBuffersIn, bufferReadyEvent) == 0);

static_assert(sizeof(InitBuffersOut) == 36);
static_assert(offsetof(InitBuffersOut, recordBuffer) == 0);
static_assert(offsetof(InitBuffersOut, clippedPlaybackBuffer) == 8);
static_assert(offsetof(InitBuffersOut, unclippedPlaybackBuffer) == 16);
static_assert(offsetof(InitBuffersOut, asioInfo) == 24);
static_assert(offsetof(InitBuffersOut, clientSlot) == 32);

static_assert(sizeof(DeviceMessageIn) == 72);
static_assert(offsetof(DeviceMessageIn, id) == 0);
static_assert(offsetof(DeviceMessageIn, direction) == 4);
static_assert(offsetof(DeviceMessageIn, value) == 8);

static_assert(sizeof(DeviceMessageOut) == 64);

static_assert(sizeof(HidiSlot) == kHidiSlotBytes);
static_assert(offsetof(HidiSlot, arrivalMs) == kHidiPacketBytes);

static_assert(sizeof(AsioInfo) == kAsioInfoBytes);
static_assert(offsetof(AsioInfo, elevatedPriorityReady) == 0);
static_assert(offsetof(AsioInfo, lastBlockTime) == 1);
static_assert(offsetof(AsioInfo, clientDeadline) == 9);
static_assert(offsetof(AsioInfo, userSlipAccumulator) == 809);
static_assert(offsetof(AsioInfo, activeClientCount) == 813);
static_assert(offsetof(AsioInfo, isStreamingEnabled) == 817);
static_assert(offsetof(AsioInfo, asioBlockCount) == 821);
static_assert(offsetof(AsioInfo, blockMixCount) == 829);
static_assert(offsetof(AsioInfo, tailRequestBytes) == 889);
static_assert(offsetof(AsioInfo, tailActive) == 893);
static_assert(offsetof(AsioInfo, tailOffset) == 897);
static_assert(offsetof(AsioInfo, tailRemaining) == 901);
static_assert(offsetof(AsioInfo, hidiWriteCount) == 905);
static_assert(offsetof(AsioInfo, hidiRing) == 909);
static_assert(offsetof(AsioInfo, cPacketWriteCount) == 63909);
static_assert(offsetof(AsioInfo, cPacketRing) == 63913);
static_assert(offsetof(AsioInfo, portStatusChangeCount) == 122913);
static_assert(offsetof(AsioInfo, portStatus) == 122917);
static_assert(offsetof(AsioInfo, midiInChannel) == 122919);
static_assert(offsetof(AsioInfo, midiOutChannel) == 122923);
static_assert(offsetof(AsioInfo, deviceGone) == 122927);
static_assert(offsetof(AsioInfo, bootDeviceValue) == 122928);
static_assert(offsetof(AsioInfo, bootDeviceValid) == 122929);
static_assert(offsetof(AsioInfo, settingsInitialized) == 122930);
static_assert(offsetof(AsioInfo, kernelLoopback) == 122931);
static_assert(offsetof(AsioInfo, asioNotifyTiming) == 122932);
static_assert(offsetof(AsioInfo, eraseBuffers) == 122933);
static_assert(offsetof(AsioInfo, disablePriorityBoost) == 122934);
static_assert(offsetof(AsioInfo, sampleRate) == 122935);
static_assert(offsetof(AsioInfo, blockFrames) == 122939);
static_assert(offsetof(AsioInfo, ringBlocks) == 122943);
static_assert(offsetof(AsioInfo, maxPendingReadsOverride) == 122947);
static_assert(offsetof(AsioInfo, outputDelayOverride) == 122951);
static_assert(offsetof(AsioInfo, outputOffsetOverride) == 122955);
static_assert(offsetof(AsioInfo, lastotherportcontrolstatus) == 122959);
static_assert(offsetof(AsioInfo, lastFirmwareUpdate) == 122963);
static_assert(offsetof(AsioInfo, reserved) == 122967);
static_assert(offsetof(AsioInfo, stats) == 122991);
