#include "control_dll.h"

#include <cstdio>

namespace zerovanta {

namespace {

template <typename Function>
bool find(HMODULE module, const char *name, Function *function) {
  return findDllExport(module, name, function);
}

}  // namespace

bool ControlDll::load() {
  module = LoadLibraryA("QuilAsioZerovanta.dll");
  if (module == nullptr) {
    std::fprintf(stderr, "zerovanta: cannot load QuilAsioZerovanta.dll (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return false;
  }
  return find(module, "QZ17_open", &open) && find(module, "QZ17_close", &close) &&
         find(module, "QZ17_get_usb_port_status", &getUsbPortStatus) &&
         find(module, "QZ17_get_midi_channels", &getMidiChannels) &&
         find(module, "QZ17_set_midi_channels", &setMidiChannels) &&
         find(module, "QZ17_get_midi_beat_clock", &getMidiBeatClock) &&
         find(module, "QZ17_set_midi_beat_clock", &setMidiBeatClock) &&
         find(module, "QZ17_get_buffer_millisecs", &getBufferMillisecs) &&
         find(module, "QZ17_set_buffer_millisecs", &setBufferMillisecs) &&
         find(module, "QZ17_send_note_on", &sendNoteOn) && find(module, "QZ17_send_note_off", &sendNoteOff) &&
         find(module, "QZ17_send_control_change", &sendControlChange) &&
         find(module, "QZ17_send_sys_ex", &sendSysEx) && find(module, "QZ17_send_hidimsg", &sendHidimsg) &&
         find(module, "QZ17_get_all_controls", &getAllControls) &&
         find(module, "QZ17_flush_hidi_queue", &flushHidiQueue) &&
         find(module, "QZ17_set_hidimsg_callback", &setHidimsgCallback) &&
         find(module, "QZ17_set_usb_port_status_callback", &setUsbPortStatusCallback) &&
         find(module, "QZ17_set_midi_ch_callback", &setMidiChCallback) &&
         find(module, "QZ17_set_midi_beat_clock_callback", &setMidiBeatClockCallback);
}

ControlDll::~ControlDll() {
  if (module != nullptr) FreeLibrary(module);
}

}  // namespace zerovanta
