// MIDI channel and beat clock preferences: stored per user, mirrored into the shared record for
// the driver and for other processes; the status monitor reports changes to the callbacks.
#include "asio/device_wrapper.h"
#include "asio/settings_key.h"
#include "control/control_api.h"
#include "vorflux/asio_info_access.h"

// The channels come from the per-user store; a get also writes them into the shared record.
// Without a record the result is 5 and c is not written.
int32_t QZ17_get_midi_channels(void *handle, MidiChannels *c) {
  if (c == nullptr) return kQzInvalidArgument;
  AsioInfo *info = uGetAsioInfo(static_cast<DeviceInterfaceWrapper *>(handle));
  if (info == nullptr) return kQzUnavailable;
  const DWORD in = uReadMidiInChannel();
  const DWORD out = uReadMidiOutChannel();
  c->in = static_cast<int32_t>(in);
  c->out = static_cast<int32_t>(out);
  asioinfo::setMidiChannels(info, in, out);
  return kQzOk;
}

// The user store is written before the record is looked up, so a result of 5 still leaves the new
// channels stored. The values are cast without a range check.
int32_t QZ17_set_midi_channels(void *handle, MidiChannels *c) {
  if (c == nullptr) return kQzInvalidArgument;
  uWriteMidiInChannel(static_cast<DWORD>(c->in));
  uWriteMidiOutChannel(static_cast<DWORD>(c->out));
  AsioInfo *info = uGetAsioInfo(static_cast<DeviceInterfaceWrapper *>(handle));
  if (info == nullptr) return kQzUnavailable;
  asioinfo::setMidiChannels(info, static_cast<ULONG>(c->in), static_cast<ULONG>(c->out));
  return kQzOk;
}

// The handle is unused; both flags live only in the user store, and any nonzero value is stored as
// on.
int32_t QZ17_get_midi_beat_clock(void *, MidiBeatClock *b) {
  if (b == nullptr) return kQzInvalidArgument;
  b->send = uReadBeatClockPassThroughSend() ? 1 : 0;
  b->receive = uReadBeatClockPassThroughReceive() ? 1 : 0;
  return kQzOk;
}

int32_t QZ17_set_midi_beat_clock(void *, MidiBeatClock *b) {
  if (b == nullptr) return kQzInvalidArgument;
  uWriteBeatClockPassThroughReceive(b->receive != 0);
  uWriteBeatClockPassThroughSend(b->send != 0);
  return kQzOk;
}
