#include "mixer_descriptors.h"

#include "sim/mixer_usb_layout.h"
#include "usbsim/descriptor_writer.h"
#include "vorflux/wire_protocol.h"

namespace sim {
namespace {

constexpr uint8_t kConfigurationValue = 1;
constexpr uint8_t kMaxPowerUnits = 50;  // 100 mA from the bus; the mixer has its own supply
constexpr uint8_t kIsochronousAsync = USB_ENDPOINT_TYPE_ISOCHRONOUS | USB_ENDPOINT_SYNC_TYPE_ASYNCHRONOUS;

usbsim::ConfigurationWriter configurationHeader() {
  return usbsim::ConfigurationWriter(kConfigurationValue,
                                     USB_CONFIG_BUS_POWERED | USB_CONFIG_SELF_POWERED,
                                     kMaxPowerUnits);
}

std::vector<uint8_t> fullConfiguration() {
  auto w = configurationHeader();
  w.setting(kControlInterface, 0);
  w.setting(kAudioOutInterface, 0);
  w.setting(kAudioOutInterface, kStreamingSetting)
      .endpoint(kAudioOutEndpoint, kIsochronousAsync, kAudioOutMaxPacket, kAudioInterval);
  w.setting(kAudioInInterface, 0);
  w.setting(kAudioInInterface, kStreamingSetting)
      .endpoint(kAudioInEndpoint, kIsochronousAsync, kAudioInMaxPacket, kAudioInterval);
  w.setting(kMessageInterface, 0)
      .endpoint(kMessageInEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, kMessageMaxPacket, kMessageInterval)
      .endpoint(kMessageOutEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, kMessageMaxPacket, kMessageInterval);
  return w.bytes();
}

// One interface: setting 0 idle, setting 1 with the two message endpoints only.
std::vector<uint8_t> singleInterfaceConfiguration() {
  auto w = configurationHeader();
  w.setting(0, 0);
  w.setting(0, 1)
      .endpoint(kMessageInEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, kMessageMaxPacket, kMessageInterval)
      .endpoint(kMessageOutEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, kMessageMaxPacket, kMessageInterval);
  return w.bytes();
}

}  // namespace

std::vector<uint8_t> mixerDeviceDescriptor(bool bootLoader) {
  USB_DEVICE_DESCRIPTOR d{};
  d.bcdUSB = 0x0200;
  d.bDeviceClass = USB_DEVICE_CLASS_VENDOR_SPECIFIC;
  d.bMaxPacketSize0 = 64;
  d.idVendor = kUsbVendorId;
  d.idProduct = kUsbProductId;
  d.bcdDevice = bootLoader ? kBootLoaderDeviceId : kUsbDeviceId;
  d.bNumConfigurations = 1;
  return usbsim::deviceDescriptorBytes(d);
}

std::vector<uint8_t> mixerConfiguration(MixerVariant variant) {
  return variant == MixerVariant::singleInterface ? singleInterfaceConfiguration()
                                                  : fullConfiguration();
}

}  // namespace sim
