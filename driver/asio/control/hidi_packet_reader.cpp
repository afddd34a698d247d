/*
 * Walks one packet's MIDI bytes with a single cursor. scan moves the cursor over data bytes to the
 * next status byte without consuming it, and each read consumes that byte and two data bytes
 * through readMessage. status_ holds what scan found and is reset whenever the cursor moves past
 * it.
 */
#include "control/hidi_packet_reader.h"

#include "diagnostics/debug_log.h"

void HidiPacketReader::attach(HidiPacket *packet) {
  packet_ = packet;
  if (packet->count() > kHidiMaxMidiBytes) {
    uDebugLogLine(1, "Unexpected HIDI packet length: %d > %d", packet->count(), static_cast<int>(kHidiMaxMidiBytes));
    packet->bytes[0] = static_cast<uint8_t>(kHidiMaxMidiBytes);
  } else if (packet->count() == 0) {
    uDebugLogLine(1, "Unexpected empty HIDI packet length");
  }
  status_ = kMidiNoStatus;
  position_ = 0;
}

bool HidiPacketReader::scan() {
  if (packet_ == nullptr) return false;
  // Three bytes must remain: the status byte plus two data bytes. With count 4, a status at index
  // 1 is found (1+3=4), while one at index 2 is not (2+3=5>4).
  while (position_ + 3 <= packet_->count()) {
    const uint8_t byte = packet_->midi()[position_];
    if ((byte & 0x80) != 0) {
      status_ = byte;
      return true;
    }
    ++position_;
  }
  return false;
}

uint8_t HidiPacketReader::peekStatus() { return scan() ? static_cast<uint8_t>(status_) : kMidiNoStatus; }

void HidiPacketReader::skipByte() {
  ++position_;
  status_ = kMidiNoStatus;
}

int HidiPacketReader::readMessage(uint8_t expected, int32_t *first, int32_t *second) {
  *first = 0;
  *second = 0;
  const bool found = scan();
  // On failure the cursor does not move, so peeking again finds the same byte; the caller has to
  // stop here.
  if (!found || status_ != expected) {
    uDebugLogLine(1, "Failed to extract expected note Id and velocity at index %d.  (isValid=%d, cmd=%d, req=%d)  Packet: ",
                  static_cast<int>(position_), found ? 1 : 0, static_cast<int>(status_), static_cast<int>(expected));
    if (packet_ != nullptr)
      for (uint32_t i = 0; i < packet_->count(); ++i) uDebugLogPiece(1, "%02x,", packet_->midi()[i]);
    return 1;
  }
  ++position_;
  status_ = kMidiNoStatus;
  if (expected == kMidiSysExStart) ++position_;  // the manufacturer byte
  *first = packet_->midi()[position_++];
  *second = packet_->midi()[position_++];
  return 0;
}

int HidiPacketReader::readNoteOn(int32_t *note) {
  int32_t velocity = 0;
  return readMessage(kMidiNoteOn, note, &velocity);
}

int HidiPacketReader::readNoteOff(int32_t *note) {
  int32_t velocity = 0;
  return readMessage(kMidiNoteOff, note, &velocity);
}

int HidiPacketReader::readControlChange(int32_t *controller, int32_t *value) {
  return readMessage(kMidiControlChange, controller, value);
}

int HidiPacketReader::readSysEx(int32_t *command, int32_t *value) {
  // A system exclusive message needs four bytes from the cursor. With F0 at index 0 and count 5,
  // command and value come from indices 2 and 3, leaving the cursor on index 4.
  if (packet_ == nullptr || position_ + 4 > packet_->count()) {
    *command = 0;
    *value = 0;
    uDebugLogLine(1, "Out of space parsing sysex");
    return 1;
  }
  return readMessage(kMidiSysExStart, command, value);
}
