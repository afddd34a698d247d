// The far side of the USB cable as the host stack sees it. A simulated device (sim/mixer)
// implements this; the USB stand-in reads its standard descriptors (the byte layouts of the USB
// 2.0 standard, little-endian) and exchanges transfers with it, packet by packet, on the bus
// clock: 1 ms frames of 8 microframes, following kmsim::Clock (real or virtual time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace usbsim {

// What happened to one packet on the wire, in the USB stack's own terms (USBD_STATUS values).
enum class PacketResult : int32_t {
  ok = 0,
  stall = static_cast<int32_t>(0xC0000004),             // USBD_STATUS_STALL_PID
  deviceNotResponding = static_cast<int32_t>(0xC0000005),  // USBD_STATUS_DEV_NOT_RESPONDING
  dataOverrun = static_cast<int32_t>(0xC0000008),          // USBD_STATUS_DATA_OVERRUN
  bufferOverrun = static_cast<int32_t>(0xC000000C),        // USBD_STATUS_BUFFER_OVERRUN
  notAccessed = static_cast<int32_t>(0xC000000F),          // USBD_STATUS_NOT_ACCESSED
};

// What the host side offers an attached device model: the device tells it when it has something
// to say and when it leaves or comes back. Calls may come from any thread of the model.
class HostPort {
 public:
  virtual ~HostPort() = default;
  // An interrupt/bulk IN endpoint has at least one packet queued (the host reads it when it has a
  // read pending on that endpoint).
  virtual void inPacketQueued(uint8_t endpointAddress) = 0;
  // The device drops off the bus (unplugged, or re-enumerating after a firmware update).
  virtual void detached() = 0;
  // The device is back on the bus and may be enumerated again.
  virtual void reattached() = 0;
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;

  // Standard device descriptor, 18 bytes (bLength 18, bDescriptorType 1).
  virtual std::vector<uint8_t> deviceDescriptor() const = 0;
  // The whole configuration descriptor set: configuration, then for each interface its
  // interface descriptors (one per alternate setting) each followed by its endpoint descriptors.
  virtual std::vector<uint8_t> configurationDescriptor() const = 0;
  // True when the device is attached at high speed (480 Mbit/s).
  virtual bool highSpeed() const = 0;

  // The host that the model is plugged into (null when unplugged). The model keeps the pointer
  // until it is called again.
  virtual void connect(HostPort *host) { (void)host; }

  // Interrupt/bulk OUT: one packet from the host. The model takes it or refuses it.
  virtual PacketResult writeOut(uint8_t endpointAddress, const uint8_t *data, size_t length) {
    (void)endpointAddress, (void)data, (void)length;
    return PacketResult::stall;
  }
  // Interrupt/bulk OUT flow control: false while the endpoint would answer NAK (busy). The host
  // then tries again in a later microframe, until the transfer's time-out cancels it.
  virtual bool outReady(uint8_t endpointAddress) {
    (void)endpointAddress;
    return true;
  }
  // Interrupt/bulk IN: the next queued packet, if any; false when nothing is queued.
  virtual bool readIn(uint8_t endpointAddress, uint8_t *buffer, size_t capacity, size_t *length) {
    (void)endpointAddress, (void)buffer, (void)capacity, (void)length;
    return false;
  }

  // Isochronous IN: the packet the device sends in one microframe (frame = bus frame number,
  // microframe 0..7), written into buffer (capacity = the transfer's packet length).
  virtual PacketResult isochronousIn(uint8_t endpointAddress, uint32_t frame, uint8_t microframe,
                                     uint8_t *buffer, size_t capacity, size_t *length) {
    (void)endpointAddress, (void)frame, (void)microframe, (void)buffer, (void)capacity;
    *length = 0;
    return PacketResult::notAccessed;
  }
  // Isochronous OUT: the packet the host sends in one microframe; the data is read at that moment.
  virtual PacketResult isochronousOut(uint8_t endpointAddress, uint32_t frame, uint8_t microframe,
                                      const uint8_t *data, size_t length) {
    (void)endpointAddress, (void)frame, (void)microframe, (void)data, (void)length;
    return PacketResult::notAccessed;
  }

  // The host cycled the device's port: the device resets its bus state (pending IN packets are
  // dropped) and re-enumerates.
  virtual void portCycled() {}
};

}  // namespace usbsim
