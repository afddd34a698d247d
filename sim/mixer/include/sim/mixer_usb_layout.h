// The simulated mixer's USB layout: interface numbers, endpoint addresses and packet sizes, shared
// by its descriptors, its endpoint handlers and the tests that check them.
#pragma once

#include <cstdint>

#include "vorflux/wire_protocol.h"

namespace sim {

// The boot loader presents the same vendor and product id and the same interfaces (so the driver
// binds it and relays flash messages to it) and tells itself apart by its device release number.
inline constexpr uint16_t kBootLoaderDeviceId = 0x0001;  // bcdDevice; the firmware's is kUsbDeviceId

inline constexpr uint8_t kControlInterface = 0;
inline constexpr uint8_t kAudioOutInterface = 1;
inline constexpr uint8_t kAudioInInterface = 2;
inline constexpr uint8_t kMessageInterface = 3;
inline constexpr uint8_t kStreamingSetting = 1;  // setting 0 of the audio interfaces has no endpoint

// wMaxPacketSize of each endpoint: at most 7 frames move per microframe in either direction.
inline constexpr uint16_t kAudioOutMaxPacket = kMaxPlaybackPacketBytes;  // 224
inline constexpr uint16_t kAudioInMaxPacket = kMaxCapturePacketBytes;    // 336
inline constexpr uint16_t kMessageMaxPacket = kDevicePacketBytes;        // 64

inline constexpr uint8_t kAudioOutEndpoint = 0x01;
inline constexpr uint8_t kAudioInEndpoint = 0x82;
inline constexpr uint8_t kMessageInEndpoint = 0x83;   // pipe 0 of the message interface
inline constexpr uint8_t kMessageOutEndpoint = 0x03;  // pipe 1 of the message interface

// bInterval of the isochronous endpoints: every microframe. The message endpoints are polled
// every 8 microframes (1 ms).
inline constexpr uint8_t kAudioInterval = 1;
inline constexpr uint8_t kMessageInterval = 4;

}  // namespace sim
