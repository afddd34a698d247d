// The driver DLL's control API as DJ software reaches it (see driver_dll.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "control/buffer_setting.h"
#include "control/control_api.h"
#include "driver_dll.h"

namespace zerovanta {

struct ControlDll : DriverDll {
  // Loads "QuilAsioZerovanta.dll" and finds every export used here; false (with a message on
  // stderr) when the module or an export is missing.
  bool load();

  decltype(&QZ17_get_usb_port_status) getUsbPortStatus = nullptr;
  decltype(&QZ17_get_midi_channels) getMidiChannels = nullptr;
  decltype(&QZ17_set_midi_channels) setMidiChannels = nullptr;
  decltype(&QZ17_get_midi_beat_clock) getMidiBeatClock = nullptr;
  decltype(&QZ17_set_midi_beat_clock) setMidiBeatClock = nullptr;
  decltype(&QZ17_get_buffer_millisecs) getBufferMillisecs = nullptr;
  decltype(&QZ17_set_buffer_millisecs) setBufferMillisecs = nullptr;
  decltype(&QZ17_send_note_on) sendNoteOn = nullptr;
  decltype(&QZ17_send_note_off) sendNoteOff = nullptr;
  decltype(&QZ17_send_control_change) sendControlChange = nullptr;
  decltype(&QZ17_send_sys_ex) sendSysEx = nullptr;
  decltype(&QZ17_send_hidimsg) sendHidimsg = nullptr;
  decltype(&QZ17_get_all_controls) getAllControls = nullptr;
  decltype(&QZ17_flush_hidi_queue) flushHidiQueue = nullptr;
  decltype(&QZ17_set_hidimsg_callback) setHidimsgCallback = nullptr;
  decltype(&QZ17_set_usb_port_status_callback) setUsbPortStatusCallback = nullptr;
  decltype(&QZ17_set_midi_ch_callback) setMidiChCallback = nullptr;
  decltype(&QZ17_set_midi_beat_clock_callback) setMidiBeatClockCallback = nullptr;
};

}  // namespace zerovanta
