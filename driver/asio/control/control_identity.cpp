// Identity, versions, boot state and USB port of the mixer.
#include "asio/device_wrapper.h"
#include "control/control_api.h"
#include "control/device_messages.h"
#include "diagnostics/debug_log.h"
#include "vorflux/asio_info_access.h"

namespace {

DeviceInterfaceWrapper *wrapperOf(void *handle) { return static_cast<DeviceInterfaceWrapper *>(handle); }

// Sends a get value message; *id is written only when the message succeeds and id is not null, so
// a null id still returns 0 or 1 by the query alone.
int32_t getId(void *handle, int32_t message, uint32_t *id) {
  uint32_t value = 0;
  if (!SendDeviceValue(wrapperOf(handle), message, kDevMsgGet, 0, &value)) return kQzFailed;
  if (id != nullptr) *id = value;
  return kQzOk;
}

// reserved is written as 0 on every fill, so callers always see {major, minor, 0, build}.
void fill(VersionRecord *v, int32_t major, int32_t minor, int32_t build) {
  v->major = major;
  v->minor = minor;
  v->reserved = 0;
  v->build = build;
}

}  // namespace

int32_t QZ17_get_vendor_id(void *handle, uint32_t *id) { return getId(handle, kDevMsgVendorId, id); }
int32_t QZ17_get_product_id(void *handle, uint32_t *id) { return getId(handle, kDevMsgProductId, id); }

// Needs no handle and asks nothing of the mixer; the record is always {0, 17, 0, 0}.
int32_t QZ17_get_api_version(VersionRecord *v) {
  if (v == nullptr) return kQzFailed;
  fill(v, 0, 17, 0);
  return kQzOk;
}

// The handle is ignored; the record {2, 21, 0, 0} is fixed here, not read from the embedded image.
int32_t QZ17_get_firmware_embedded_version(void *, VersionRecord *v) {
  if (v == nullptr) return kQzFailed;
  fill(v, 2, 21, 0);
  return kQzOk;
}

int32_t QZ17_get_driver_version(void *handle, VersionRecord *v) {
  if (v == nullptr) return kQzFailed;
  uint32_t word = 0;
  if (!SendDeviceValue(wrapperOf(handle), kDevMsgDriverVersion, kDevMsgGet, 0, &word)) return kQzFailed;
  const DeviceVersion version = uDecodeDriverVersionWord(word);
  fill(v, static_cast<int32_t>(version.major), static_cast<int32_t>(version.minor), static_cast<int32_t>(version.build));
  return kQzOk;
}

int32_t QZ17_get_firmware_version(void *handle, VersionRecord *v) {
  if (v == nullptr) return kQzFailed;
  uint8_t reply[kDeviceMessageReplyBytes] = {};
  if (!SendDeviceMessage(wrapperOf(handle), kDevMsgFirmwareVersion, kDevMsgGet, nullptr, reply)) return kQzFailed;
  const DeviceVersion version = uDecodeFirmwareVersionReply(reply);
  fill(v, static_cast<int32_t>(version.major), static_cast<int32_t>(version.minor), static_cast<int32_t>(version.build));
  return kQzOk;
}

// A null isBoot gives 8, not 1. The answer always comes from the shared record: the mixer is asked
// only when the record's boot flag is not yet valid, and the flag must be valid afterwards.
int32_t QZ17_is_boot_device(void *handle, int32_t *isBoot) {
  if (isBoot == nullptr) return kQzInvalidArgument;
  DeviceInterfaceWrapper *wrapper = wrapperOf(handle);
  AsioInfo *info = uGetAsioInfo(wrapper);
  if (info == nullptr) {
    uDebugLogLine(1, "ASIO info not retrieved in QZ_is_boot_device for handle 0x%x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    return kQzFailed;
  }
  // The message's reply is discarded; its effect is expected in the shared record, which is read
  // again below.
  if (!asioinfo::bootDeviceValid(info) && !SendDeviceMessage(wrapper, kDevMsgBootDevice, kDevMsgGet, nullptr, nullptr)) {
    uDebugLogLine(1, "IOCTL failed in QZ_is_boot_device");
    return kQzFailed;
  }
  info = uGetAsioInfo(wrapper);
  if (info == nullptr) return kQzFailed;
  *isBoot = asioinfo::bootDeviceValue(info) ? 1 : 0;
  if (!asioinfo::bootDeviceValid(info)) {
    uDebugLogLine(1, "Expected flag not set in QZ_is_boot_device");
    return kQzFailed;
  }
  return kQzOk;
}

int32_t QZ17_get_usb_port_status(void *handle, UsbPortStatus *s) {
  if (s == nullptr) return kQzInvalidArgument;
  DeviceInterfaceWrapper *wrapper = wrapperOf(handle);
  uint32_t word = 0;
  // A failed query is not an error here: both ports read 0 and the result is still 0.
  if (!SendDeviceValue(wrapper, kDevMsgUsbPortStatus, kDevMsgGet, 0, &word)) {
    s->port = 0;
    s->otherPort = 0;
    return kQzOk;
  }
  const DevicePortStatus status = uDecodePortStatusWord(word);
  s->port = static_cast<int32_t>(status.port);
  s->otherPort = static_cast<int32_t>(status.otherPort);
  // Mirrors which ports are connected into the shared record. Port 2 with other port 1 sets both
  // entries to 1; port 1 alone sets entry 0 to 1 and entry 1 to 0. Without a record only s is
  // filled.
  if (AsioInfo *info = uGetAsioInfo(wrapper)) {
    const UCHAR port1 = s->port == 1 || s->otherPort == 1;
    const UCHAR port2 = s->port == 2 || s->otherPort == 2;
    asioinfo::setPortStatus(info, 0, port1);
    asioinfo::setPortStatus(info, 1, port2);
    uDebugLogLine(2, "Refreshed connected state to %d, %d", port1, port2);
  }
  return kQzOk;
}

// A set message with value 0; no reply is read.
int32_t QZ17_set_alt_product_id(void *handle) {
  return SendDeviceValue(wrapperOf(handle), kDevMsgAltProductId, kDevMsgSet, 0, nullptr) ? kQzOk : kQzFailed;
}
