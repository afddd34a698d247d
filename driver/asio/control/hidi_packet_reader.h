// Reads the MIDI messages of one incoming HIDI packet: notes, control changes and the mixer's
// system exclusive messages (F0 17 command value ... F7). Used by one thread at a time.
//
// A caller attaches a packet, then loops on peekStatus until it returns kMidiNoStatus: for 90,
// 80, B0 and F0 it calls the matching read (and stops at a failure), for any other status byte
// skipByte.
#pragma once

#include <cstdint>

#include "control/hidi_packet.h"

class HidiPacketReader {
 public:
  // Starts on packet. A count above 58 is logged and cut to 58 in the packet itself; a count of 0
  // is logged (every scan then finds nothing).
  void attach(HidiPacket *packet);

  // The next status byte, not consumed; kMidiNoStatus when fewer than three MIDI bytes remain
  // from the scan position (a status byte in a packet's last two bytes is never found).
  uint8_t peekStatus();
  // Steps over one byte and forgets the status (for F7, F8 and other bytes not handled).
  void skipByte();

  // Each read sets its outputs to 0, expects the next message to start with exactly its status
  // byte (channel 1), stores the two bytes that follow and returns 0; on a mismatch it logs the
  // packet and returns 1. A note's velocity is read and dropped.
  int readNoteOn(int32_t *note);
  int readNoteOff(int32_t *note);
  int readControlChange(int32_t *controller, int32_t *value);
  // F0, manufacturer byte, command, value; the closing F7 is left for the caller to skip.
  int readSysEx(int32_t *command, int32_t *value);

 private:
  bool scan();
  int readMessage(uint8_t expected, int32_t *first, int32_t *second);

  HidiPacket *packet_ = nullptr;
  int32_t status_ = kMidiNoStatus;
  uint32_t position_ = 0;
};
