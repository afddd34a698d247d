// Writes standard descriptor bytes for device models: a device descriptor, and a configuration
// descriptor set built interface by interface. The writer fills the counts and the total length,
// so a model only states what it has.
#pragma once

#include <cstdint>
#include <vector>

#include "usb100.h"

namespace usbsim {

std::vector<uint8_t> deviceDescriptorBytes(const USB_DEVICE_DESCRIPTOR &descriptor);

class ConfigurationWriter {
 public:
  ConfigurationWriter(uint8_t configurationValue, uint8_t attributes, uint8_t maxPower);

  // Starts an alternate setting; the endpoints that follow belong to it.
  ConfigurationWriter &setting(uint8_t interfaceNumber, uint8_t alternateSetting,
                               uint8_t interfaceClass = USB_DEVICE_CLASS_VENDOR_SPECIFIC,
                               uint8_t subClass = 0, uint8_t protocol = 0);
  ConfigurationWriter &endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacketSize,
                                uint8_t interval);

  // The whole set: configuration descriptor with wTotalLength and bNumInterfaces, then every
  // setting's interface descriptor with bNumEndpoints, each followed by its endpoints.
  std::vector<uint8_t> bytes() const;

 private:
  struct Setting {
    USB_INTERFACE_DESCRIPTOR descriptor;
    std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
  };
  USB_CONFIGURATION_DESCRIPTOR config_{};
  std::vector<Setting> settings_;
};

}  // namespace usbsim
