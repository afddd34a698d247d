// The four event callbacks of a handle. The status monitor thread calls them while it holds the
// wrapper table lock; passing through that lock after storing a new pointer makes sure a delivery
// that read the old pointer has finished before the caller goes on (a callback cleared by its
// owner is not running anymore when the owner frees what it uses).
#include "asio/device_wrapper.h"
#include "control/control_api.h"

namespace {

void waitForDeliveriesInFlight() {
  uForEachDeviceInterfaceWrapper([](DeviceInterfaceWrapper *, void *) {}, nullptr);
}

template <typename Callback>
int32_t store(void *handle, std::atomic<Callback> DeviceInterfaceWrapper::*slot, Callback f) {
  auto *wrapper = static_cast<DeviceInterfaceWrapper *>(handle);
  if (wrapper == nullptr) return kQzFailed;
  (wrapper->*slot).store(f);
  waitForDeliveriesInFlight();
  return kQzOk;
}

}  // namespace

int32_t QZ17_set_hidimsg_callback(void *handle, HidiMessageCallback f) {
  return store(handle, &DeviceInterfaceWrapper::hidiMessageCallback, f);
}
int32_t QZ17_set_usb_port_status_callback(void *handle, UsbPortStatusCallback f) {
  return store(handle, &DeviceInterfaceWrapper::usbPortStatusCallback, f);
}
int32_t QZ17_set_midi_ch_callback(void *handle, MidiChannelCallback f) {
  return store(handle, &DeviceInterfaceWrapper::midiChannelCallback, f);
}
int32_t QZ17_set_midi_beat_clock_callback(void *handle, MidiBeatClockCallback f) {
  return store(handle, &DeviceInterfaceWrapper::midiBeatClockCallback, f);
}
