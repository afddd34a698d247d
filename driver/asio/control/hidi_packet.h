// The HIDI packet: a count byte n and up to 58 MIDI bytes, 59 bytes in all. The same container
// carries packets to the mixer (the output queue, message 32) and from it (the input slots of the
// shared record, which add a 4-byte arrival time).
#pragma once

#include <cstdint>

#include "vorflux/wire_protocol.h"

struct HidiPacket {
  uint8_t bytes[kHidiPacketBytes];  // bytes[0] = n, bytes[1..n] = MIDI bytes

  uint8_t count() const { return bytes[0]; }
  const uint8_t *midi() const { return &bytes[1]; }
};
static_assert(sizeof(HidiPacket) == kHidiPacketBytes);

// MIDI status bytes the DLL composes and reads (channel-voice messages on channel 1).
inline constexpr uint8_t kMidiNoteOff = 0x80;
inline constexpr uint8_t kMidiNoteOn = 0x90;
inline constexpr uint8_t kMidiControlChange = 0xB0;
inline constexpr uint8_t kMidiSysExStart = 0xF0;
inline constexpr uint8_t kMidiSysExEnd = 0xF7;
inline constexpr uint8_t kMidiTimingClock = 0xF8;
// "No status byte": what the packet reader reports when none is left.
inline constexpr uint8_t kMidiNoStatus = 0xFF;
