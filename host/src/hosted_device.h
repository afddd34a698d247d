// One plugged-in device as the host keeps it: its kind, its current device object and what plug
// and play has done to it.
#pragma once

#include "kmsim/host.h"
#include "usbsim/attached_device.h"

#include "hostsim/driver_host.h"
#include "minwindef.h"

#include <memory>
#include <string>

namespace hostsim {

struct HostedDevice {
  int number = 0;
  const DeviceKind *kind = nullptr;  // one of the hosted driver's kinds
  uint16_t vendorId = 0;             // from the device descriptor of the first enumeration
  uint16_t productId = 0;
  std::string instanceId;  // "USB\VID_xxxx&PID_xxxx\<tag>&<number>[&g<generation>]"
  // Raised when a re-plug comes while the previous device object still has open files: the two
  // objects then exist side by side and need names of their own.
  int generation = 0;
  // The device object of the current attachment; null once removed (the framework destroys
  // it after its last file object goes).
  kmsim::Device *device = nullptr;
  // The bus enumeration behind device (null while there is no device object): bus events name
  // the enumeration they concern, so one about an enumeration the host already took down is ignored.
  std::shared_ptr<usbsim::AttachedDevice> attachment;
  // Set while the device is off the bus on its own (firmware restart, cable, port cycle): the
  // enumeration that ended. Its return brings a new device object for the same device. Any start
  // or removal the host makes itself clears it, so a late return is ignored.
  std::shared_ptr<usbsim::AttachedDevice> departed;
  std::string interfacePath;  // the user-mode path while the interface is served
  GUID interfaceClass{};
  uint32_t startStatus = 0;
  bool running = false;
  bool asleep = false;
  bool stopped = false;   // stopped by plug and play (rebalance); the device object stays
  bool disabled = false;  // removed by a disable; enable adds a new device object
  bool removed = false;
  size_t openFiles = 0;
};

}  // namespace hostsim
