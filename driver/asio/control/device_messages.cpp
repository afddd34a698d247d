// Device messages: the two send functions and the decoders of their replies.
#include "control/device_messages.h"

#include <cstring>

#include "diagnostics/debug_log.h"

// Both structures are zeroed first, so unused request bytes, and the whole value when payload is
// null, go out as zeros.
bool SendDeviceMessage(DeviceInterfaceWrapper *wrapper, int32_t id, int32_t direction, const uint8_t *payload,
                       uint8_t *reply) {
  DeviceMessageIn request;
  std::memset(&request, 0, sizeof request);
  request.id = static_cast<uint32_t>(id);
  request.direction = static_cast<uint32_t>(direction);
  if (payload != nullptr) std::memcpy(request.value, payload, sizeof request.value);
  DeviceMessageOut answer;
  std::memset(&answer, 0, sizeof answer);
  if (!uWrappedDeviceIoControl(wrapper, kIoCtlDeviceMessage, &request, sizeof request, &answer, sizeof answer)) {
    uDebugLogLine(1, "IOCTL failed in SendDeviceMessage\n");
    return false;
  }
  // The reply is copied only after a successful I/O control, so on failure the caller's buffer
  // keeps its contents.
  if (reply != nullptr) std::memcpy(reply, answer.reply, sizeof answer.reply);
  return true;
}

bool SendDeviceValue(DeviceInterfaceWrapper *wrapper, int32_t id, int32_t direction, int32_t value, uint32_t *result) {
  uint8_t payload[kDeviceMessageValueBytes] = {};
  // For a get, value is ignored and the payload stays all zero.
  if (direction != kDevMsgGet) writeLe32(payload, static_cast<uint32_t>(value));
  uint8_t reply[kDeviceMessageReplyBytes] = {};
  if (!SendDeviceMessage(wrapper, id, direction, payload, reply)) {
    // Any direction other than get or set is logged as reset.
    const char *verb = direction == kDevMsgGet ? "get" : direction == kDevMsgSet ? "set" : "reset";
    uDebugLogLine(1, "Error: IOCTL failed to %s value %d", verb, id);
    return false;
  }
  if (result != nullptr) *result = readLe32(reply);
  return true;
}

DeviceVersion uDecodeDriverVersionWord(uint32_t word) {
  // 0x02150700 gives major 2, minor 21 (0x15), build 7; the low byte is dropped.
  return DeviceVersion{word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF};
}

DeviceVersion uDecodeFirmwareVersionReply(const uint8_t *reply) {
  // A reply starting {2, 21, 0, 0, 1, 0} gives 2.21 with build 256.
  return DeviceVersion{reply[0], reply[1], readBe32(&reply[2])};
}

DevicePortStatus uDecodePortStatusWord(uint32_t word) {
  // 0x000 gives port 1, other 0; 0x101 gives port 2, other 1; 0x100 gives port 1, other 2.
  const uint32_t port = (word & 0x1) != 0 ? 2 : 1;
  const bool otherInUse = (word & 0x100) != 0;
  return DevicePortStatus{port, otherInUse ? 3 - port : 0};
}

// 2 ms and 3 ms give 0, 5 ms gives 2, 6 ms gives 0, 10 ms gives 1.
uint32_t uBufferExtraMsForMillisecs(uint32_t millisecs) { return millisecs <= 3 ? 0 : millisecs % 3; }
