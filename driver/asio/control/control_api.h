// The control API that DJ software calls: C-linkage exports whose names begin QZ17_. A handle is
// a registered DeviceInterfaceWrapper from QZ17_open. Results: 0 success, 1 failure of the device
// message or a required null (as stated per function), 5 no shared record or no output queue yet,
// 8 invalid argument. The settings dialog, the ASIO driver object and the status monitor thread
// call the same functions. The buffer length functions are in control/buffer_setting.h.
#pragma once

#include <stdint.h>

#include "asio/dll_exports.h"
#include "asio/wrapper_callbacks.h"

inline constexpr int32_t kQzOk = 0;
inline constexpr int32_t kQzFailed = 1;
inline constexpr int32_t kQzUnavailable = 5;
inline constexpr int32_t kQzInvalidArgument = 8;

extern "C" {

// All fields signed 32-bit, in this order.
struct VersionRecord {
  int32_t major;
  int32_t minor;
  int32_t reserved;  // always 0
  int32_t build;
};
// port: 1 or 2 (0 when the query failed); otherPort: 0 when unused, else the other port's number.
struct UsbPortStatus {
  int32_t port;
  int32_t otherPort;
};
struct MidiChannels {
  int32_t in;
  int32_t out;
};
struct MidiBeatClock {
  int32_t send;
  int32_t receive;
};

// Progress of a firmware update in percent, on the calling thread.
typedef void (*FirmwareProgressCallback)(unsigned char *percent);

// ---- open and close ----
// A new registered handle, or null (512 open, or no memory). The first open in the process starts
// the status monitor thread and waits up to 2 s for it. A handle is returned without a mixer too.
ZV_DLL_EXPORT void *QZ17_open();
// Deletes the handle; once this returns, none of its callbacks is called again.
ZV_DLL_EXPORT void QZ17_close(void *handle);

// ---- identity and versions ----
ZV_DLL_EXPORT int32_t QZ17_get_vendor_id(void *handle, uint32_t *id);
ZV_DLL_EXPORT int32_t QZ17_get_product_id(void *handle, uint32_t *id);
ZV_DLL_EXPORT int32_t QZ17_get_api_version(VersionRecord *v);
ZV_DLL_EXPORT int32_t QZ17_get_driver_version(void *handle, VersionRecord *v);
ZV_DLL_EXPORT int32_t QZ17_get_firmware_version(void *handle, VersionRecord *v);
ZV_DLL_EXPORT int32_t QZ17_get_firmware_embedded_version(void *handle, VersionRecord *v);
ZV_DLL_EXPORT int32_t QZ17_is_boot_device(void *handle, int32_t *isBoot);
ZV_DLL_EXPORT int32_t QZ17_get_usb_port_status(void *handle, UsbPortStatus *s);
ZV_DLL_EXPORT int32_t QZ17_set_alt_product_id(void *handle);

// ---- sending to the mixer: through the HIDI output queue; its result ----
ZV_DLL_EXPORT int32_t QZ17_send_note_on(void *handle, int32_t note, int32_t velocity);
ZV_DLL_EXPORT int32_t QZ17_send_note_off(void *handle, int32_t note);
ZV_DLL_EXPORT int32_t QZ17_send_control_change(void *handle, int32_t controller, int32_t value);
// Only the low 8 bits of length count; 1 to 55 body bytes, framed F0 17 body F7.
ZV_DLL_EXPORT int32_t QZ17_send_sys_ex(void *handle, const unsigned char *data, int32_t length);
ZV_DLL_EXPORT int32_t QZ17_get_all_controls(void *handle);
// packet: count n (1 to 58) and n MIDI bytes; combined with neighbours only when all are F8.
ZV_DLL_EXPORT int32_t QZ17_send_hidimsg(void *handle, const unsigned char *packet);
// Flushes now, then sleeps 500 ms; the flush result.
ZV_DLL_EXPORT int32_t QZ17_flush_hidi_queue(void *handle);

// ---- settings ----
ZV_DLL_EXPORT int32_t QZ17_get_midi_channels(void *handle, MidiChannels *c);
ZV_DLL_EXPORT int32_t QZ17_set_midi_channels(void *handle, MidiChannels *c);
ZV_DLL_EXPORT int32_t QZ17_get_midi_beat_clock(void *handle, MidiBeatClock *b);
ZV_DLL_EXPORT int32_t QZ17_set_midi_beat_clock(void *handle, MidiBeatClock *b);

// ---- callbacks: 0, or 1 for a null handle; a null function stops the calls. Once a call
// returns, the previous function is no longer running on the monitor thread (unless the call
// was made from inside that very callback): like QZ17_close, the call waits for a delivery in
// progress, so it must not be made while holding a lock that a callback takes. ----
ZV_DLL_EXPORT int32_t QZ17_set_hidimsg_callback(void *handle, HidiMessageCallback f);
ZV_DLL_EXPORT int32_t QZ17_set_usb_port_status_callback(void *handle, UsbPortStatusCallback f);
ZV_DLL_EXPORT int32_t QZ17_set_midi_ch_callback(void *handle, MidiChannelCallback f);
ZV_DLL_EXPORT int32_t QZ17_set_midi_beat_clock_callback(void *handle, MidiBeatClockCallback f);

// ---- firmware: run to the end on the calling thread (many seconds); 0 on success, else 1. f may be
// null; it gets progress below 100 and, after a complete update only, 100. ----
// image: a firmware image file of size bytes in memory.
ZV_DLL_EXPORT int32_t QZ17_set_update_firmware(void *handle, const unsigned char *image, int32_t size,
                                               FirmwareProgressCallback f);
// The image the DLL carries (version 2.21, QZ17_get_firmware_embedded_version).
ZV_DLL_EXPORT int32_t QZ17_set_update_firmware_from_embedded(void *handle, FirmwareProgressCallback f);

}  // extern "C"

// The settings dialog's open: logs "QZ_open", then uQuilAudioOpen.
void *uQzOpenForDialog();
