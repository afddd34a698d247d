// Reading configuration descriptor sets into interfaces, settings and endpoints, and refusing
// malformed sets instead of guessing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "usbsim/configuration_layout.h"
#include "usbsim/descriptor_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Interface 5 with settings 0 and 1 (one bulk IN endpoint), interface 7 with setting 0 (two
// endpoints): small enough to edit byte by byte.
//   offset 0  configuration (9)
//   offset 9  interface 5 alt 0 (9)
//   offset 18 interface 5 alt 1 (9), offset 27 endpoint 0x81 (7)
//   offset 34 interface 7 alt 0 (9), offset 43 endpoint 0x02 (7), offset 50 endpoint 0x83 (7)
Bytes sampleSet() {
  return usbsim::ConfigurationWriter(1, USB_CONFIG_BUS_POWERED, 50)
      .setting(5, 0)
      .setting(5, 1)
      .endpoint(0x81, USB_ENDPOINT_TYPE_BULK, 512, 0)
      .setting(7, 0)
      .endpoint(0x02, USB_ENDPOINT_TYPE_INTERRUPT, 64, 4)
      .endpoint(0x83, USB_ENDPOINT_TYPE_INTERRUPT, 64, 4)
      .bytes();
}

TEST(DescriptorParsing, ReadsInterfacesSettingsAndEndpointsInOrder) {
  Bytes set = sampleSet();
  ASSERT_EQ(set.size(), 57u);
  usbsim::ConfigurationLayout layout;
  std::string why;
  ASSERT_TRUE(usbsim::parseConfiguration(set.data(), set.size(), layout, &why)) << why;

  EXPECT_EQ(+layout.descriptor.wTotalLength, 57);
  EXPECT_EQ(layout.descriptor.bNumInterfaces, 2);
  ASSERT_EQ(layout.interfaces.size(), 2u);
  EXPECT_EQ(layout.interfaces[0].number, 5);
  ASSERT_EQ(layout.interfaces[0].settings.size(), 2u);
  EXPECT_TRUE(layout.interfaces[0].settings[0].endpoints.empty());
  ASSERT_EQ(layout.interfaces[0].settings[1].endpoints.size(), 1u);
  EXPECT_EQ(layout.interfaces[0].settings[1].endpoints[0].bEndpointAddress, 0x81);
  EXPECT_EQ(+layout.interfaces[0].settings[1].endpoints[0].wMaxPacketSize, 512);
  EXPECT_EQ(layout.interfaces[1].number, 7);
  ASSERT_EQ(layout.interfaces[1].settings[0].endpoints.size(), 2u);
  EXPECT_EQ(layout.interfaces[1].settings[0].endpoints[0].bEndpointAddress, 0x02);
  EXPECT_EQ(layout.interfaces[1].settings[0].endpoints[1].bEndpointAddress, 0x83);
}

TEST(DescriptorParsing, SkipsClassSpecificDescriptorsAndGroupsInterleavedSettings) {
  Bytes set = sampleSet();
  // A 5-byte class-specific descriptor after interface 5 alt 0, and interface 5's alt 1 moved
  // behind interface 7: still two interfaces, interface 5 keeping both settings.
  Bytes classSpecific = {5, 0x24, 1, 2, 3};
  Bytes reordered(set.begin(), set.begin() + 18);
  reordered.insert(reordered.end(), classSpecific.begin(), classSpecific.end());
  reordered.insert(reordered.end(), set.begin() + 34, set.end());
  reordered.insert(reordered.end(), set.begin() + 18, set.begin() + 34);
  reordered[2] = static_cast<uint8_t>(reordered.size());

  usbsim::ConfigurationLayout layout;
  std::string why;
  ASSERT_TRUE(usbsim::parseConfiguration(reordered.data(), reordered.size(), layout, &why)) << why;
  ASSERT_EQ(layout.interfaces.size(), 2u);
  EXPECT_EQ(layout.interfaces[0].number, 5);
  ASSERT_EQ(layout.interfaces[0].settings.size(), 2u);
  EXPECT_EQ(layout.interfaces[0].settings[1].descriptor.bAlternateSetting, 1);
  EXPECT_EQ(layout.interfaces[0].settings[1].endpoints.size(), 1u);
  EXPECT_EQ(layout.interfaces[1].settings[0].endpoints.size(), 2u);
}

TEST(DescriptorParsing, RefusesMalformedSets) {
  struct Case {
    const char *reason;  // the part of the refusal that names this fault
    std::function<void(Bytes &)> damage;
  };
  const Case cases[] = {
      {"wTotalLength differs", [](Bytes &b) { b[2] += 1; }},
      {"wTotalLength differs", [](Bytes &b) { b[2] -= 1; }},
      {"overruns", [](Bytes &b) { b.resize(53); b[2] = 53; }},
      {"shorter than its header", [](Bytes &b) { b[34] = 0; }},
      {"overruns", [](Bytes &b) { b[50] = 9; }},
      {"not a configuration", [](Bytes &b) { b[1] = USB_DEVICE_DESCRIPTOR_TYPE; }},
      {"shorter than 9", [](Bytes &b) { b.resize(8); }},
      {"outside any interface",
       [](Bytes &b) {  // interface 7's first endpoint moved in front of every interface
         std::rotate(b.begin() + 9, b.begin() + 43, b.begin() + 50);
       }},
      {"bNumEndpoints differs", [](Bytes &b) { b[34 + 4] = 1; }},
      {"bNumInterfaces differs", [](Bytes &b) { b[4] = 3; }},
      {"endpoint 0", [](Bytes &b) { b[27 + 2] = 0x80; }},
      {"declared twice", [](Bytes &b) { b[18 + 3] = 0; }},
      {"shorter than 7", [](Bytes &b) { b[50] = 6; b.pop_back(); b[2] -= 1; }},
  };
  for (const auto &c : cases) {
    Bytes set = sampleSet();
    c.damage(set);
    usbsim::ConfigurationLayout layout;
    std::string why;
    EXPECT_FALSE(usbsim::parseConfiguration(set.data(), set.size(), layout, &why)) << c.reason;
    EXPECT_NE(why.find(c.reason), std::string::npos) << "expected \"" << c.reason << "\", got \"" << why << "\"";
    EXPECT_TRUE(layout.interfaces.empty()) << c.reason << ": a refused set must leave no result";
  }
}

TEST(DescriptorParsing, DeviceDescriptorNeedsEighteenBytesOfTypeOne) {
  USB_DEVICE_DESCRIPTOR d{};
  d.idVendor = 0x1234;
  Bytes good = usbsim::deviceDescriptorBytes(d);
  USB_DEVICE_DESCRIPTOR read{};
  ASSERT_TRUE(usbsim::parseDeviceDescriptor(good.data(), good.size(), read));
  EXPECT_EQ(+read.idVendor, 0x1234);

  Bytes wrongType = good;
  wrongType[1] = USB_CONFIGURATION_DESCRIPTOR_TYPE;
  Bytes shortBytes(good.begin(), good.end() - 1);
  EXPECT_FALSE(usbsim::parseDeviceDescriptor(wrongType.data(), wrongType.size(), read));
  EXPECT_FALSE(usbsim::parseDeviceDescriptor(shortBytes.data(), shortBytes.size(), read));
}

TEST(DescriptorParsing, HighBandwidthEndpointMovesPacketTimesTransactions) {
  struct Case {
    uint16_t wMaxPacketSize;
    uint32_t bytes;
  };
  const Case cases[] = {{224, 224}, {336, 336}, {0x0800 | 1024, 2048}, {0x1000 | 1024, 3072}};
  for (const auto &c : cases) {
    USB_ENDPOINT_DESCRIPTOR e{};
    e.wMaxPacketSize = c.wMaxPacketSize;
    EXPECT_EQ(usbsim::endpointBytesPerInterval(e), c.bytes) << c.wMaxPacketSize;
  }
}

}  // namespace
