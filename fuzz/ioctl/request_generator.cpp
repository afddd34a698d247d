/*
 * Builds random I/O control requests for the fuzzer from one seeded random source. needsOf gives
 * each known code's smallest input and output, and next picks a code, sizes both buffers around
 * those sizes, decides whether empty buffers go as null pointers, and fills the input with random
 * bytes. For some codes a well-formed head then overwrites the first bytes, so that requests get
 * past the size checks and reach the driver's handling of handles, flags and message ids.
 */
#include "request_generator.h"

#include <cstring>
#include <iterator>

#include "vorflux/driver_interface.h"

namespace ioctlfuzz {

namespace {

constexpr DWORD kKnownCodes[] = {kIoCtlNegotiateThreadPriority, kIoCtlGetClientId, kIoCtlInitBuffers,
                                 kIoCtlRegisterPriorityThread,  kIoCtlDeviceMessage, kIoCtlGetAsioInfo,
                                 kIoCtlDisposeOfBuffers,        kIoCtlSetupMidiEvent};

// Every id the driver answers, and a few it does not.
constexpr uint32_t kMessageIds[] = {kDevMsgClientStreaming, kDevMsgHidiPacket,    kDevMsgSettingWord,
                                    kDevMsgUsbPortStatus,   kDevMsgBootDevice,    kDevMsgFlash,
                                    kDevMsgFirmwareUpdateDone, kDevMsgProductId,  kDevMsgVendorId,
                                    kDevMsgDriverVersion,   kDevMsgUsbSpeed,      kDevMsgFirmwareVersion,
                                    kDevMsgAltProductId,    kDevMsgBlockSamples,  kDevMsgBufferExtraMs,
                                    0,                      9,                    68,
                                    0xFFFFFFFFu};

// Block sizes the driver accepts, and edges around them.
constexpr uint32_t kBlockSamples[] = {0, 1, 47, 48, 96, 144, 256, 767, 768, 769, 0x7FFFFFFF, 0xFFFFFFFFu};

}  // namespace

// Any code not listed returns an empty Needs; the fuzzer counts a success of such a code as a
// finding.
Needs needsOf(DWORD code) {
  switch (code) {
    case kIoCtlNegotiateThreadPriority: return {true, sizeof(NegotiatePriorityIn), sizeof(NegotiatePriorityOut)};
    case kIoCtlGetClientId: return {true, 0, sizeof(uint32_t)};
    case kIoCtlInitBuffers: return {true, sizeof(InitBuffersIn), sizeof(InitBuffersOut)};
    case kIoCtlRegisterPriorityThread: return {true, 0, 0};
    case kIoCtlDeviceMessage: return {true, sizeof(DeviceMessageIn), sizeof(DeviceMessageOut)};
    case kIoCtlGetAsioInfo: return {true, 0, sizeof(uint64_t)};
    case kIoCtlDisposeOfBuffers: return {true, 0, 0};
    case kIoCtlSetupMidiEvent: return {true, sizeof(uint64_t), 0};
    default: return {};
  }
}

RequestGenerator::RequestGenerator(uint64_t seed, const std::vector<HANDLE> &events)
    : random_(seed), events_(events) {}

// Shares of the roll: 65 known codes, 20 codes of device type 0x22 with random access, function
// and method fields, 15 any 32-bit value.
DWORD RequestGenerator::pickCode() {
  const uint32_t roll = below(100);
  if (roll < 65) return kKnownCodes[below(std::size(kKnownCodes))];
  if (roll < 85) {
    // The driver's device type with any access, function and transfer method.
    return (0x22u << 16) | (below(4) << 14) | (below(4096) << 2) | below(4);
  }
  return static_cast<DWORD>(random_());
}

// Shares of the roll: 45 exactly the needed size, 20 within four bytes of it, 15 zero, 20 anything
// up to 512. Example: needed 2 and below(9) = 0 give -2, which is clamped to 0.
DWORD RequestGenerator::pickLength(DWORD needed) {
  const uint32_t roll = below(100);
  if (roll < 45) return needed;
  if (roll < 65) {
    const int length = static_cast<int>(needed) + static_cast<int>(below(9)) - 4;
    return length < 0 ? 0 : static_cast<DWORD>(length);
  }
  if (roll < 80) return 0;
  return below(513);
}

// With no events, rolls under 70 fall through to the next case, so zero comes up for 80 of every
// 100 rolls instead of 10.
uint64_t RequestGenerator::pickHandleValue() {
  const uint32_t roll = below(100);
  if (roll < 70 && !events_.empty()) return reinterpret_cast<uint64_t>(events_[below(static_cast<uint32_t>(events_.size()))]);
  if (roll < 80) return 0;
  if (roll < 90) return below(64);  // small values: other kinds of handle, or none
  return random_();
}

// At most one branch runs per request, and each needs at least 8 bytes, so shorter inputs stay
// fully random.
void RequestGenerator::fillInput(Request &request) {
  for (auto &byte : request.input) byte = static_cast<uint8_t>(random_());
  const size_t length = request.input.size();
  // Well-formed heads for the codes that read them; the rest of the bytes stay random.
  if ((request.code == kIoCtlInitBuffers || request.code == kIoCtlSetupMidiEvent) && length >= 8 && below(4) != 0) {
    const uint64_t handle = pickHandleValue();
    std::memcpy(request.input.data(), &handle, sizeof handle);
  } else if (request.code == kIoCtlNegotiateThreadPriority && length >= 8 && below(4) != 0) {
    // Offset 4 is set to 1 one time in eight and to 0 otherwise.
    const uint32_t commit = below(8) == 0 ? 1 : 0;
    std::memcpy(request.input.data() + 4, &commit, sizeof commit);
  } else if (request.code == kIoCtlDeviceMessage && length >= 8 && below(8) != 0) {
    const uint32_t id = kMessageIds[below(std::size(kMessageIds))];
    // Mostly 0 or 1; one time in eight any 32-bit value.
    const uint32_t direction = below(8) == 0 ? static_cast<uint32_t>(random_()) : below(2);
    std::memcpy(request.input.data(), &id, sizeof id);
    std::memcpy(request.input.data() + 4, &direction, sizeof direction);
    // A block-size message gets an accepted size or an edge value half the time; any other message
    // gets a small value from 0 to 3 at offset 8 half the time.
    if (id == kDevMsgBlockSamples && length >= 12 && below(2) == 0) {
      const uint32_t frames = kBlockSamples[below(std::size(kBlockSamples))];
      std::memcpy(request.input.data() + 8, &frames, sizeof frames);
    } else if (length >= 12 && below(2) == 0) {
      const uint32_t small = below(4);
      std::memcpy(request.input.data() + 8, &small, sizeof small);
    }
  }
}

Request RequestGenerator::next() {
  Request request;
  request.code = pickCode();
  const Needs needs = needsOf(request.code);
  request.input.resize(pickLength(needs.input));
  request.outputLength = pickLength(needs.output);
  // Only an empty buffer can be passed as null, so a null pointer always goes with length zero.
  request.nullInput = request.input.empty() && below(2) == 0;
  request.nullOutput = request.outputLength == 0 && below(2) == 0;
  fillInput(request);
  return request;
}

}  // namespace ioctlfuzz
