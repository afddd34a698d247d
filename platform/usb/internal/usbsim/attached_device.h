// A device model plugged into a port of the USB stand-in, as the kernel host hands it to the
// framework (kmsim::addDevice). One AttachedDevice is one enumeration of the device: when the
// device leaves the bus (unplugged, or its port cycled) the enumeration ends and every transfer on
// it fails with STATUS_NO_SUCH_DEVICE; when it comes back, a new enumeration is the bus device for
// the new device object. The kernel host learns of both through the bus events it subscribes to.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "kmsim/host.h"
#include "usbdi.h"
#include "usbsim/device_model.h"

namespace usbsim {

class AttachedDevice;
class BusPort;
class IsochronousSchedule;
class UsbTargetDevice;

enum class BusEventKind {
  left,      // the device dropped off the bus: remove its device object (a surprise removal)
  returned,  // the device is on the bus again: add a device object for event.attachment
};

struct BusEvent {
  BusEventKind kind;
  bool portCycle;  // caused by WdfUsbTargetDeviceCyclePortSynchronously (else by the device)
  // left: the enumeration that ended (null when its device object is already gone);
  // returned: the new enumeration, ready for kmsim::addDevice.
  std::shared_ptr<AttachedDevice> attachment;
};

// Runs on the bus's event thread, one event at a time, in the order they happened; it may remove
// and add device objects (the driver call that caused the event has long returned).
using BusEventHandler = std::function<void(const BusEvent &event)>;

class AttachedDevice : public kmsim::BusDevice, public std::enable_shared_from_this<AttachedDevice> {
 public:
  // Plugs the model into a port of its own (the model's connect is called with it).
  explicit AttachedDevice(std::shared_ptr<DeviceModel> model);
  ~AttachedDevice() override;

  DeviceModel &model() const { return *model_; }
  const std::shared_ptr<DeviceModel> &sharedModel() const { return model_; }

  NTSTATUS createDefaultIoTarget(WDFDEVICE device, WDFIOTARGET *target) override;

  // The host's subscription for this device's bus events (shared by all its enumerations; an
  // empty handler unsubscribes, and events without a subscriber are dropped).
  void setBusEventHandler(BusEventHandler handler);
  // This enumeration has ended: transfers fail with STATUS_NO_SUCH_DEVICE.
  bool gone() const { return gone_.load(std::memory_order_acquire); }
  // The port is power-cycled: this enumeration ends, the model hears portCycled, and the host
  // hears "left" and then "returned".
  void cyclePort();

  // ---- for the stand-in's own objects ----
  AttachedDevice(std::shared_ptr<DeviceModel> model, std::shared_ptr<BusPort> port);
  IsochronousSchedule &schedule() const { return *schedule_; }
  void bindUsbDevice(UsbTargetDevice *usbDevice);
  void unbindUsbDevice(UsbTargetDevice *usbDevice);
  // What a transfer needs of the configured pipe a stack pipe handle names; false when none does.
  struct PipeFacts {
    uint8_t endpointAddress;
    int type;  // WDF_USB_PIPE_TYPE
    uint32_t periodMicroframes;
  };
  bool pipeFacts(USBD_PIPE_HANDLE handle, PipeFacts *facts);
  // The port's calls: a packet is queued on an interrupt/bulk IN endpoint; the enumeration ends.
  void packetQueued(uint8_t endpointAddress);
  void endEnumeration();

 private:
  std::shared_ptr<DeviceModel> model_;
  std::shared_ptr<BusPort> port_;
  std::unique_ptr<IsochronousSchedule> schedule_;
  std::atomic<bool> gone_{false};
  std::mutex mutex_;  // usbDevice_
  UsbTargetDevice *usbDevice_ = nullptr;
};

// The attachment behind a framework device, or null when the device is not on the USB stand-in.
AttachedDevice *attachedDeviceOf(WDFDEVICE device);

}  // namespace usbsim
