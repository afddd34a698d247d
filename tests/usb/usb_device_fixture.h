// A framework device on the USB stand-in for one test: a minimal driver whose device add only
// creates the device, bound to a device model, with the USB target device already created.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kmsim/bugcheck.h"
#include "kmsim/host.h"
#include "usbsim/attached_device.h"
#include "usbsim/device_model.h"
#include "usbdi.h"
#include "usbdlib.h"
#include "wdfusb.h"

namespace usbtest {

// A device model given as raw descriptor bytes, for shapes the mixer does not have.
class BytesModel : public usbsim::DeviceModel {
 public:
  BytesModel(std::vector<uint8_t> device, std::vector<uint8_t> configuration, bool highSpeed = true)
      : device_(std::move(device)), configuration_(std::move(configuration)), highSpeed_(highSpeed) {}
  std::vector<uint8_t> deviceDescriptor() const override { return device_; }
  std::vector<uint8_t> configurationDescriptor() const override { return configuration_; }
  bool highSpeed() const override { return highSpeed_; }

 private:
  std::vector<uint8_t> device_, configuration_;
  bool highSpeed_;
};

class UsbDeviceFixture {
 public:
  explicit UsbDeviceFixture(std::shared_ptr<usbsim::DeviceModel> model);
  // A device object for a given enumeration (e.g. the one a "returned" bus event brings).
  explicit UsbDeviceFixture(std::shared_ptr<usbsim::AttachedDevice> attachment);
  ~UsbDeviceFixture();
  UsbDeviceFixture(const UsbDeviceFixture &) = delete;
  UsbDeviceFixture &operator=(const UsbDeviceFixture &) = delete;

  WDFDEVICE device() const { return device_; }
  const std::shared_ptr<usbsim::AttachedDevice> &attachment() const { return attachment_; }
  // Creates the USB target device (as the driver's hardware preparation does) and returns the
  // status; usbDevice() is valid after success.
  NTSTATUS createUsbDevice();
  WDFUSBDEVICE usbDevice() const { return usbDevice_; }
  // The interface whose bInterfaceNumber is number, or null.
  WDFUSBINTERFACE interfaceNumbered(UCHAR number) const;
  // Selects, as the driver does, setting 1 for interfaces 1 and 2 and setting 0 for the others.
  NTSTATUS selectDriverConfiguration();

 private:
  kmsim::Driver *driver_ = nullptr;
  kmsim::Device *deviceObject_ = nullptr;
  WDFDEVICE device_ = nullptr;
  WDFUSBDEVICE usbDevice_ = nullptr;
  std::shared_ptr<usbsim::AttachedDevice> attachment_;
};

}  // namespace usbtest
