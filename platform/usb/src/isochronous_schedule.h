// The host controller's isochronous schedule for one enumeration of a device: accepted transfer
// blocks wait for their start frame, exchange one packet with the device model in each of their
// microframes (an OUT packet reads the driver's buffer at that moment), and complete once their
// last frame has passed. It runs on the bus frame clock, so a test stepping virtual time sees each
// microframe happen. Nothing is allocated per transfer.
#pragma once

#include <mutex>

#include "kmsim/clock.h"
#include "usb_request_state.h"

namespace usbsim {

class AttachedDevice;

class IsochronousSchedule {
 public:
  explicit IsochronousSchedule(AttachedDevice &attachment);
  ~IsochronousSchedule();
  IsochronousSchedule(const IsochronousSchedule &) = delete;
  IsochronousSchedule &operator=(const IsochronousSchedule &) = delete;

  // Takes a validated transfer (firstMicroframe, packets and period set) that a target accepted.
  void submit(UsbRequestState &transfer);
  // Completes the transfer soon with USBD_STATUS_CANCELED (ignored when it is not here).
  void cancel(UsbRequestState &transfer);
  // The enumeration ended: every transfer completes with USBD_STATUS_DEVICE_GONE.
  void deviceGone();

 private:
  static void onTick(kmsim::ClockEntry &entry);
  void tick();
  // The microframe of the transfer's next packet, or the one at which it completes.
  static uint64_t nextEvent(const UsbRequestState &transfer);
  void unlinkLocked(UsbRequestState &transfer);
  void rescheduleLocked();
  void exchangePacket(UsbRequestState &transfer, uint64_t microframe);
  void finish(UsbRequestState &transfer, USBD_STATUS failure);

  AttachedDevice &attachment_;
  std::mutex serviceMutex_;  // one tick at a time
  std::mutex mutex_;         // the list and the transfers' flags
  UsbRequestState *head_ = nullptr;
  kmsim::ClockEntry entry_{onTick, this};
};

}  // namespace usbsim
