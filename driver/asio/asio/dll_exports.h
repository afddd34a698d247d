// What the DLL exports, and nothing more: the four COM exports, the device probe and the control
// API (QZ17_). Everything else stays inside the module (the version script QuilAsioZerovanta.map
// here; a module definition file on Windows).
#pragma once

#if defined(_WIN32)
#define ZV_DLL_EXPORT __declspec(dllexport)
#else
#define ZV_DLL_EXPORT __attribute__((visibility("default")))
#endif

// Every exported name; the export test compares the module's dynamic symbol table with it.
inline constexpr const char *kDllExportNames[] = {
    "DllCanUnloadNow",
    "DllGetClassObject",
    "DllRegisterServer",
    "DllUnregisterServer",
    "QZ17_close",
    "QZ17_flush_hidi_queue",
    "QZ17_get_all_controls",
    "QZ17_get_api_version",
    "QZ17_get_buffer_millisecs",
    "QZ17_get_driver_version",
    "QZ17_get_firmware_embedded_version",
    "QZ17_get_firmware_version",
    "QZ17_get_midi_beat_clock",
    "QZ17_get_midi_channels",
    "QZ17_get_product_id",
    "QZ17_get_usb_port_status",
    "QZ17_get_vendor_id",
    "QZ17_is_boot_device",
    "QZ17_open",
    "QZ17_send_control_change",
    "QZ17_send_hidimsg",
    "QZ17_send_note_off",
    "QZ17_send_note_on",
    "QZ17_send_sys_ex",
    "QZ17_set_alt_product_id",
    "QZ17_set_buffer_millisecs",
    "QZ17_set_hidimsg_callback",
    "QZ17_set_midi_beat_clock",
    "QZ17_set_midi_beat_clock_callback",
    "QZ17_set_midi_ch_callback",
    "QZ17_set_midi_channels",
    "QZ17_set_update_firmware",
    "QZ17_set_update_firmware_from_embedded",
    "QZ17_set_usb_port_status_callback",
    "uQuilAudioIsDeviceAvailable",
};
