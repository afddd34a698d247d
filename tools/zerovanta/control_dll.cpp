/*
 * Binds the driver DLL's control exports. load first loads the module, then looks up each export
 * by name into the matching function pointer field of ControlDll.
 */
#include "control_dll.h"

namespace zerovanta {

// The && chain stops at the first failure, so a missing export leaves every pointer after it at
// nullptr and load returns false. runControlCommand calls none of them unless load returned true.
bool ControlDll::load() {
  return loadModule() && findDllExport(module, "QZ17_get_usb_port_status", &getUsbPortStatus) &&
         findDllExport(module, "QZ17_get_midi_channels", &getMidiChannels) &&
         findDllExport(module, "QZ17_set_midi_channels", &setMidiChannels) &&
         findDllExport(module, "QZ17_get_midi_beat_clock", &getMidiBeatClock) &&
         findDllExport(module, "QZ17_set_midi_beat_clock", &setMidiBeatClock) &&
         findDllExport(module, "QZ17_get_buffer_millisecs", &getBufferMillisecs) &&
         findDllExport(module, "QZ17_set_buffer_millisecs", &setBufferMillisecs) &&
         findDllExport(module, "QZ17_send_note_on", &sendNoteOn) &&
         findDllExport(module, "QZ17_send_note_off", &sendNoteOff) &&
         findDllExport(module, "QZ17_send_control_change", &sendControlChange) &&
         findDllExport(module, "QZ17_send_sys_ex", &sendSysEx) &&
         findDllExport(module, "QZ17_send_hidimsg", &sendHidimsg) &&
         findDllExport(module, "QZ17_get_all_controls", &getAllControls) &&
         findDllExport(module, "QZ17_flush_hidi_queue", &flushHidiQueue) &&
         findDllExport(module, "QZ17_set_hidimsg_callback", &setHidimsgCallback) &&
         findDllExport(module, "QZ17_set_usb_port_status_callback", &setUsbPortStatusCallback) &&
         findDllExport(module, "QZ17_set_midi_ch_callback", &setMidiChCallback) &&
         findDllExport(module, "QZ17_set_midi_beat_clock_callback", &setMidiBeatClockCallback);
}

}  // namespace zerovanta
