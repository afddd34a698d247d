// The Zerovanta's wire protocol: what crosses the USB cable between the host (the kernel driver)
// and the mixer's firmware. The simulated mixer sees this header and nothing else of the driver.
//
// Included by kernel code, user-mode code and the device model alike, so it depends on nothing but
// the C headers <stdint.h> and <stddef.h>. Every multi-byte field is little-endian unless a field
// says otherwise (flash addresses and the firmware version are big-endian).
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------------------------
// USB identity, shared with the firmware image header.
// ---------------------------------------------------------------------------------------------
inline constexpr uint16_t kUsbVendorId = 0x5A56;
inline constexpr uint16_t kUsbProductId = 0x0117;
inline constexpr uint16_t kUsbAlternateProductId = 0x0118;  // selected by command 26
inline constexpr uint16_t kUsbDeviceId = 0x0100;            // bcdDevice

// ---------------------------------------------------------------------------------------------
// Audio format on the isochronous endpoints: 32-bit IEEE float, little-endian, interleaved.
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t kSampleRate = 48000;
inline constexpr uint32_t kSampleBytes = 4;
inline constexpr uint32_t kCaptureChannels = 12;
inline constexpr uint32_t kPlaybackChannels = 8;
inline constexpr uint32_t kCaptureFrameBytes = kCaptureChannels * kSampleBytes;    // 48
inline constexpr uint32_t kPlaybackFrameBytes = kPlaybackChannels * kSampleBytes;  // 32
inline constexpr uint32_t kMicroframesPerFrame = 8;     // high speed: 8 microframes a 1 ms frame
inline constexpr uint32_t kMaxFramesPerMicroframe = 7;  // 6 on average at 48 kHz, at most 7
inline constexpr uint32_t kMaxCapturePacketBytes = kMaxFramesPerMicroframe * kCaptureFrameBytes;    // 336
inline constexpr uint32_t kMaxPlaybackPacketBytes = kMaxFramesPerMicroframe * kPlaybackFrameBytes;  // 224

// ---------------------------------------------------------------------------------------------
// Device packets: 64 bytes both ways on the message pipes of interface 3. Commands and their
// replies carry the protocol tag at bytes 1-4; the device copies it into every reply, so a reply
// is matched by code and tag.
// ---------------------------------------------------------------------------------------------
inline constexpr uint32_t kDevicePacketBytes = 64;
inline constexpr uint32_t kDevicePacketHeaderBytes = 5;  // kind + tag
inline constexpr uint32_t kDevicePacketPayloadBytes = kDevicePacketBytes - kDevicePacketHeaderBytes;  // 59
inline constexpr uint32_t kDeviceProtocolTag = 0x17A5C0DEu;

#pragma pack(push, 1)
struct DevicePacket {
  uint8_t kind;  // command code, or the kind of an unsolicited packet
  uint32_t tag;  // kDeviceProtocolTag in commands and replies; port status: byte 4 bit 0 is the port
  uint8_t payload[kDevicePacketPayloadBytes];
};
#pragma pack(pop)
static_assert(sizeof(DevicePacket) == kDevicePacketBytes);
static_assert(offsetof(DevicePacket, kind) == 0);
static_assert(offsetof(DevicePacket, tag) == 1);
static_assert(offsetof(DevicePacket, payload) == kDevicePacketHeaderBytes);

// Command codes (byte 0 of a packet from the host). A command with a reply is answered by a packet
// of the same code and tag within 50 ms and among the device's next four packets.
inline constexpr uint8_t kCmdFirmwareVersion = 1;      // reply: major, minor, build (32-bit big-endian)
inline constexpr uint8_t kCmdBootDeviceState = 19;     // reply: 1 while the boot loader runs, else 0
inline constexpr uint8_t kCmdFlashWrite = 20;          // address (BE) + 32 bytes; reply only at *E0 addresses
inline constexpr uint8_t kCmdFlashRead = 21;           // address (BE) + count; reply: the bytes from payload 5
inline constexpr uint8_t kCmdUpdateFinished = 22;      // leave the boot loader and re-enumerate; no reply
inline constexpr uint8_t kCmdEnterBootDevice = 23;     // start the boot loader; no reply
inline constexpr uint8_t kCmdAlternateProductId = 26;  // reply: the product id now selected (LE)
inline constexpr uint8_t kCmdNormalProductId = 27;     // reply: the product id now selected (LE)
inline constexpr uint8_t kCmdPowerUp = 54;             // the host announces itself; payload byte 0 = 1; no reply
inline constexpr uint8_t kCmdHidiToDevice = 65;        // payload: a HIDI packet (count + MIDI bytes); no reply
inline constexpr uint8_t kCmdSettingWord = 66;         // stores payload bytes 0-1; reply: the stored word
inline constexpr uint8_t kCmdPortStatus = 69;          // reply: port status word (LE, bits 0 and 8)

// Reply bytes the host takes from a reply's payload, per command.
inline constexpr uint32_t kFirmwareVersionReplyBytes = 6;
inline constexpr uint32_t kBootDeviceStateReplyBytes = 1;
inline constexpr uint32_t kPortStatusReplyBytes = 2;
inline constexpr uint32_t kSettingWordReplyBytes = 2;
inline constexpr uint32_t kProductIdReplyBytes = 2;

// Flash access: a big-endian address in payload bytes 0-3; a read names its count in byte 4 and is
// answered with the bytes from payload offset 5 (after the echoed request); a write carries 32
// bytes from byte 4 and is answered only when the address's last byte is 0xE0 (one reply per 256
// bytes lets the host pace a long write without waiting on every block).
inline constexpr uint32_t kFlashAddressBytes = 4;
inline constexpr uint32_t kFlashReadDataOffset = kFlashAddressBytes + 1;                          // 5
inline constexpr uint32_t kFlashReadMaxBytes = kDevicePacketPayloadBytes - kFlashReadDataOffset;  // 54
inline constexpr uint32_t kFlashWriteBytes = 32;
inline constexpr uint8_t kFlashWriteAckAddressByte = 0xE0;

// Unsolicited packet kinds from the device (byte 0).
inline constexpr uint8_t kDevicePacketHidi = 0x40;
inline constexpr uint8_t kDevicePacketC = 0x43;
inline constexpr uint8_t kDevicePacketPortSet = 0x49;
inline constexpr uint8_t kDevicePacketPortClear = 0x46;
inline constexpr uint8_t kDevicePacketOtherPortControl = 0xFD;
// Port status packets name their port in bit 0 of byte 4, the last byte of the tag field.
inline constexpr uint32_t kDevicePacketPortByte = 4;

// HIDI payload: a count byte and up to 58 MIDI bytes. A 'C' packet's payload has the same 59 bytes.
inline constexpr uint32_t kHidiPacketBytes = kDevicePacketPayloadBytes;  // 59
inline constexpr uint32_t kHidiMaxMidiBytes = kHidiPacketBytes - 1;      // 58
inline constexpr uint32_t kCPacketBytes = kDevicePacketPayloadBytes;     // 59
inline constexpr uint32_t kUsbPortCount = 2;

// The mixer's system exclusive manufacturer byte and the commands of its SysEx bodies.
inline constexpr uint8_t kSysExManufacturer = 0x17;
inline constexpr uint8_t kSysExReportAllControls = 0x04;  // host → mixer: F0 17 04 F7
inline constexpr uint8_t kSysExControlPoint = 0x52;       // mixer → host: F0 17 52 port F7

// ---------------------------------------------------------------------------------------------
// Byte order of packet and flash fields: the one helper for both ends of the cable.
// ---------------------------------------------------------------------------------------------
constexpr uint16_t readLe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t readLe32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
constexpr uint32_t readBe32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
constexpr void writeLe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void writeLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
constexpr void writeBe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
