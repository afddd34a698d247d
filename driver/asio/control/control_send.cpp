// Sending MIDI to the mixer: each call builds one packet holding one message and queues it.
#include <cstring>

#include "asio/device_wrapper.h"
#include "control/control_api.h"
#include "control/hidi_output_queue.h"

namespace {

constexpr uint32_t kMaxSysExBody = kHidiMaxMidiBytes - 3;  // F0 17 ... F7 in 58 bytes: 55

DeviceInterfaceWrapper *wrapperOf(void *handle) { return static_cast<DeviceInterfaceWrapper *>(handle); }

// Byte 0 is the MIDI byte count (3), then status and two data bytes; the int arguments keep only
// their low 8 bits, with no range check. The flag is false, as for a clock-only packet in
// QZ17_send_hidimsg.
int32_t sendThree(void *handle, uint8_t status, int32_t first, int32_t second) {
  HidiPacket packet = {};
  packet.bytes[0] = 3;
  packet.bytes[1] = status;
  packet.bytes[2] = static_cast<uint8_t>(first);
  packet.bytes[3] = static_cast<uint8_t>(second);
  return uEnqueueHidiPacketToDevice(wrapperOf(handle), &packet, false);
}

}  // namespace

int32_t QZ17_send_note_on(void *handle, int32_t note, int32_t velocity) {
  return sendThree(handle, kMidiNoteOn, note, velocity);
}

int32_t QZ17_send_note_off(void *handle, int32_t note) { return sendThree(handle, kMidiNoteOff, note, 0); }

int32_t QZ17_send_control_change(void *handle, int32_t controller, int32_t value) {
  return sendThree(handle, kMidiControlChange, controller, value);
}

int32_t QZ17_send_sys_ex(void *handle, const unsigned char *data, int32_t length) {
  // length is masked before the check: 300 counts as 44 and is accepted, 256 counts as 0 and gives
  // 8.
  const uint32_t count = static_cast<uint32_t>(length) & 0xFF;
  if (count < 1 || count > kMaxSysExBody || data == nullptr) return kQzInvalidArgument;
  HidiPacket packet = {};
  // The count includes the three framing bytes: a 10-byte body gives 13, with F7 at index 13.
  packet.bytes[0] = static_cast<uint8_t>(count + 3);
  packet.bytes[1] = kMidiSysExStart;
  packet.bytes[2] = kSysExManufacturer;
  std::memcpy(&packet.bytes[3], data, count);
  packet.bytes[3 + count] = kMidiSysExEnd;
  return uEnqueueHidiPacketToDevice(wrapperOf(handle), &packet, true);
}

int32_t QZ17_get_all_controls(void *handle) {
  // A fixed four-byte request that needs no caller data.
  const HidiPacket packet = {{4, kMidiSysExStart, kSysExManufacturer, kSysExReportAllControls, kMidiSysExEnd}};
  return uEnqueueHidiPacketToDevice(wrapperOf(handle), &packet, true);
}

int32_t QZ17_send_hidimsg(void *handle, const unsigned char *packet) {
  // The count is checked before the copy, so at most 1 + 58 bytes are read from the caller's
  // buffer.
  if (packet == nullptr || packet[0] < 1 || packet[0] > kHidiMaxMidiBytes) return kQzInvalidArgument;
  HidiPacket copy = {};
  std::memcpy(copy.bytes, packet, 1u + packet[0]);
  bool onlyClock = true;
  // {2, F8, F8} stays true and is queued with flag false; any other byte among the n makes the
  // flag true.
  for (uint8_t i = 0; i < copy.count(); ++i) onlyClock = onlyClock && copy.midi()[i] == kMidiTimingClock;
  return uEnqueueHidiPacketToDevice(wrapperOf(handle), &copy, !onlyClock);
}

int32_t QZ17_flush_hidi_queue(void *handle) {
  const int32_t result = uFlushHidiOutputQueue(wrapperOf(handle));
  // The sleep follows every flush, whatever its result.
  Sleep(500);
  return result;
}
