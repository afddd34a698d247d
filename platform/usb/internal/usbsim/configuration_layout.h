// A configuration descriptor set read into its tree: interfaces in the order they first appear,
// each with its alternate settings in order (a setting's index is its position), each with its
// endpoints in order (an endpoint's index is its pipe index once the setting is selected).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "usb100.h"

namespace usbsim {

struct SettingLayout {
  USB_INTERFACE_DESCRIPTOR descriptor;
  std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
};

struct InterfaceLayout {
  uint8_t number = 0;
  std::vector<SettingLayout> settings;
};

struct ConfigurationLayout {
  USB_CONFIGURATION_DESCRIPTOR descriptor{};
  std::vector<InterfaceLayout> interfaces;
};

// Reads a whole descriptor set. Returns false, with the reason in *why when given, if the bytes are
// not a well-formed set: lengths that overrun, a total length that differs from the byte count,
// an endpoint outside any interface, an endpoint count or interface count that differs from what
// the descriptors declare, endpoint 0 listed, or an alternate setting declared twice. Class- and
// vendor-specific descriptors between them are skipped.
bool parseConfiguration(const uint8_t *bytes, size_t size, ConfigurationLayout &layout,
                        std::string *why = nullptr);

// Reads an 18-byte device descriptor; false if the length or type is wrong.
bool parseDeviceDescriptor(const uint8_t *bytes, size_t size, USB_DEVICE_DESCRIPTOR &descriptor,
                           std::string *why = nullptr);

// The bytes per (micro)frame an endpoint moves: packet size times transactions per microframe.
uint32_t endpointBytesPerInterval(const USB_ENDPOINT_DESCRIPTOR &endpoint);

}  // namespace usbsim
