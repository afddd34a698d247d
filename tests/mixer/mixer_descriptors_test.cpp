// The mixer's USB identity and descriptor sets per variant, read back the way the host stack
// reads them.
#include <gtest/gtest.h>

#include "sim/mixer.h"
#include "sim/mixer_usb_layout.h"
#include "usbsim/configuration_layout.h"
#include "vorflux/wire_protocol.h"

namespace {

usbsim::ConfigurationLayout layoutOf(const sim::Mixer &mixer) {
  auto bytes = mixer.configurationDescriptor();
  usbsim::ConfigurationLayout layout;
  std::string why;
  EXPECT_TRUE(usbsim::parseConfiguration(bytes.data(), bytes.size(), layout, &why)) << why;
  return layout;
}

TEST(MixerDescriptors, DeviceDescriptorCarriesTheSharedIdentity) {
  for (auto variant : {sim::MixerVariant::normal, sim::MixerVariant::fullSpeed,
                       sim::MixerVariant::singleInterface}) {
    sim::Mixer mixer(variant);
    auto bytes = mixer.deviceDescriptor();
    USB_DEVICE_DESCRIPTOR d{};
    ASSERT_TRUE(usbsim::parseDeviceDescriptor(bytes.data(), bytes.size(), d));
    EXPECT_EQ(+d.idVendor, kUsbVendorId);
    EXPECT_EQ(+d.idProduct, kUsbProductId);
    EXPECT_EQ(+d.bcdDevice, kUsbDeviceId);
    EXPECT_EQ(+d.bcdUSB, 0x0200);
    EXPECT_EQ(d.bNumConfigurations, 1);
    // Vendor id at bytes 8-9 and product id at 10-11, little-endian, as the driver reads them.
    EXPECT_EQ(readLe16(&bytes[8]), kUsbVendorId);
    EXPECT_EQ(readLe16(&bytes[10]), kUsbProductId);
  }
}

TEST(MixerDescriptors, NormalMixerHasFourInterfacesWithTheStreamingEndpoints) {
  sim::Mixer mixer;
  EXPECT_TRUE(mixer.highSpeed());
  auto layout = layoutOf(mixer);
  ASSERT_EQ(layout.interfaces.size(), 4u);

  struct Expected {
    uint8_t number;
    size_t settings;
    size_t endpointSetting;  // the setting that carries endpoints
    std::vector<std::tuple<uint8_t, uint8_t, uint16_t, uint8_t>> endpoints;  // address, type, packet, interval
  };
  const Expected expected[] = {
      {0, 1, 0, {}},
      {1, 2, 1, {{0x01, USB_ENDPOINT_TYPE_ISOCHRONOUS, 224, 1}}},
      {2, 2, 1, {{0x82, USB_ENDPOINT_TYPE_ISOCHRONOUS, 336, 1}}},
      {3, 1, 0, {{0x83, USB_ENDPOINT_TYPE_INTERRUPT, 64, sim::kMessageInterval},
                 {0x03, USB_ENDPOINT_TYPE_INTERRUPT, 64, sim::kMessageInterval}}},
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto &e = expected[i];
    const auto &got = layout.interfaces[i];
    EXPECT_EQ(got.number, e.number);
    ASSERT_EQ(got.settings.size(), e.settings) << "interface " << int(e.number);
    for (size_t s = 0; s < got.settings.size(); ++s) {
      EXPECT_EQ(got.settings[s].descriptor.bAlternateSetting, s);
      if (s != e.endpointSetting) {
        EXPECT_TRUE(got.settings[s].endpoints.empty());
      }
    }
    const auto &eps = got.settings[e.endpointSetting].endpoints;
    ASSERT_EQ(eps.size(), e.endpoints.size()) << "interface " << int(e.number);
    for (size_t k = 0; k < eps.size(); ++k) {
      auto [address, type, packet, interval] = e.endpoints[k];
      EXPECT_EQ(eps[k].bEndpointAddress, address);
      EXPECT_EQ(eps[k].bmAttributes & USB_ENDPOINT_TYPE_MASK, type);
      EXPECT_EQ(+eps[k].wMaxPacketSize, packet);
      EXPECT_EQ(eps[k].bInterval, interval);
    }
  }
  // 7 frames of 8 and of 12 float channels per microframe.
  EXPECT_EQ(sim::kAudioOutMaxPacket, 7 * kPlaybackFrameBytes);
  EXPECT_EQ(sim::kAudioInMaxPacket, 7 * kCaptureFrameBytes);
}

TEST(MixerDescriptors, FullSpeedMixerDiffersOnlyInSpeed) {
  sim::Mixer normal, fullSpeed(sim::MixerVariant::fullSpeed);
  EXPECT_FALSE(fullSpeed.highSpeed());
  EXPECT_EQ(fullSpeed.deviceDescriptor(), normal.deviceDescriptor());
  EXPECT_EQ(fullSpeed.configurationDescriptor(), normal.configurationDescriptor());
}

TEST(MixerDescriptors, SingleInterfaceMixerHasOneInterfaceWithTwoSettings) {
  sim::Mixer mixer(sim::MixerVariant::singleInterface);
  EXPECT_TRUE(mixer.highSpeed());
  auto layout = layoutOf(mixer);
  ASSERT_EQ(layout.interfaces.size(), 1u);
  EXPECT_EQ(layout.interfaces[0].number, 0);
  ASSERT_EQ(layout.interfaces[0].settings.size(), 2u);
  EXPECT_TRUE(layout.interfaces[0].settings[0].endpoints.empty());
  EXPECT_EQ(layout.interfaces[0].settings[1].endpoints.size(), 2u);
}

}  // namespace
