// Device messages: everything the DLL asks of the mixer or of the kernel driver's own state,
// apart from audio and the shared record, travels as one kIoCtlDeviceMessage request of 72 bytes
// answered by 64 bytes. The two send functions below are the only way messages are sent; the
// constants name the ids, the decoders read the replies whose encoding is fixed here.
#pragma once

#include <cstdint>

#include "asio/device_wrapper.h"

// Message ids, directions and sizes are those of the driver interface (kDevMsg*, kDevMsgGet/Set,
// kDeviceMessageValueBytes, kDeviceMessageReplyBytes); message 36 carries the mixer's flash
// commands as the wire protocol lays them out (kFlash*).

// Sends one message through the wrapper: payload is 64 bytes or null (64 zero bytes), reply a
// 64-byte buffer or null. True when the I/O control succeeded; the reply is then copied out. On
// failure the reply buffer is left as it was.
bool SendDeviceMessage(DeviceInterfaceWrapper *wrapper, int32_t id, int32_t direction, const uint8_t *payload,
                       uint8_t *reply);

// A value message: for a set, payload bytes 0-3 hold value (little-endian); for a get the payload
// is zero and reply bytes 0-3 are stored in *result (when result is not null). On failure *result
// is left as it was.
bool SendDeviceValue(DeviceInterfaceWrapper *wrapper, int32_t id, int32_t direction, int32_t value, uint32_t *result);

// A version as the replies carry it; the records of the control API show it as
// {major, minor, 0, build}.
struct DeviceVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
};

// Driver version word (66): bits 31-24 major, 23-16 minor, 15-8 build; bits 7-0 ignored.
DeviceVersion uDecodeDriverVersionWord(uint32_t word);
// Firmware version reply (69): byte 0 major, byte 1 minor, bytes 2-5 build, big-endian.
DeviceVersion uDecodeFirmwareVersionReply(const uint8_t *reply);

// Port status word (34): bit 0 clear = this computer is on port 1, set = port 2; bit 8 set = the
// other port is in use too. otherPort is 0 when unused, else the other port's number.
struct DevicePortStatus {
  uint32_t port;
  uint32_t otherPort;
};
DevicePortStatus uDecodePortStatusWord(uint32_t word);

// Message 73's value for a buffer length in milliseconds: 0 up to 3 ms, else the length mod 3 (the
// part that the block size, a multiple of 3 ms, does not cover).
uint32_t uBufferExtraMsForMillisecs(uint32_t millisecs);
