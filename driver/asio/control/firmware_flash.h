// The mixer's flash through message 36: reads of up to 54 bytes and writes of one 32-byte block,
// addresses big-endian. Writes are acknowledged by the mixer only at addresses whose last byte is
// 0xE0; the others are sent without waiting.
#pragma once

#include <stdint.h>

#include "asio/device_wrapper.h"
#include "vorflux/wire_protocol.h"

inline constexpr uint32_t kFirmwareFlashReadMaxBytes = kFlashReadMaxBytes;  // 54

// count from 1 to 54. True when the read succeeded; the bytes are then in out.
bool uReadFirmwareFlash(DeviceInterfaceWrapper *wrapper, uint32_t address, uint8_t *out, uint32_t count);
// True when the message succeeded (for an acknowledged address: when the mixer acknowledged).
bool uWriteFirmwareFlashBlock(DeviceInterfaceWrapper *wrapper, uint32_t address, const uint8_t *block);
// True when the mixer acknowledges a write at this address.
inline bool uFirmwareFlashWriteAcknowledged(uint32_t address) {
  return (address & 0xFF) == kFlashWriteAckAddressByte;
}
