/*
 * Carries flash reads and block writes as message 36, with the big-endian address at the start of
 * the payload. A read places the byte count after the address and copies that many bytes from a
 * fixed reply offset; a write places one 32-byte block there and reads no reply.
 */
#include "control/firmware_flash.h"

#include <cstring>

#include "control/device_messages.h"

bool uReadFirmwareFlash(DeviceInterfaceWrapper *wrapper, uint32_t address, uint8_t *out, uint32_t count) {
  uint8_t payload[kDeviceMessageValueBytes] = {};
  writeBe32(payload, address);
  payload[kFlashAddressBytes] = static_cast<uint8_t>(count);
  uint8_t reply[kDeviceMessageReplyBytes] = {};
  if (!SendDeviceMessage(wrapper, kDevMsgFlash, kDevMsgGet, payload, reply)) return false;
  // count is not checked here; the caller keeps it within 1 to 54.
  std::memcpy(out, reply + kFlashReadDataOffset, count);
  return true;
}

bool uWriteFirmwareFlashBlock(DeviceInterfaceWrapper *wrapper, uint32_t address, const uint8_t *block) {
  uint8_t payload[kDeviceMessageValueBytes] = {};
  writeBe32(payload, address);
  std::memcpy(payload + kFlashAddressBytes, block, kFlashWriteBytes);
  return SendDeviceMessage(wrapper, kDevMsgFlash, kDevMsgSet, payload, nullptr);
}
