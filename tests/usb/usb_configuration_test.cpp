// The USB target device against the simulated mixer: descriptors, device information, the
// configuration descriptor's size query, configuration and setting selection, and the configured
// pipes with their information.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kmsim/object.h"
#include "sim/mixer.h"
#include "sim/mixer_usb_layout.h"
#include "usb_device_fixture.h"
#include "usbsim/descriptor_writer.h"
#include "vorflux/driver_interface.h"

namespace {

using usbtest::UsbDeviceFixture;

std::shared_ptr<sim::Mixer> mixer(sim::MixerVariant variant = sim::MixerVariant::normal) {
  return std::make_shared<sim::Mixer>(variant);
}

TEST(UsbTargetDevice, ReportsTheModelsDescriptorAndSpeed) {
  struct Case {
    sim::MixerVariant variant;
    bool highSpeed;
  };
  for (const Case c : {Case{sim::MixerVariant::normal, true}, Case{sim::MixerVariant::fullSpeed, false}}) {
    UsbDeviceFixture f(mixer(c.variant));
    ASSERT_EQ(f.createUsbDevice(), STATUS_SUCCESS);
    USB_DEVICE_DESCRIPTOR descriptor;
    WdfUsbTargetDeviceGetDeviceDescriptor(f.usbDevice(), &descriptor);
    EXPECT_EQ(+descriptor.idVendor, kUsbVendorId);
    EXPECT_EQ(+descriptor.idProduct, kUsbProductId);

    WDF_USB_DEVICE_INFORMATION info;
    WDF_USB_DEVICE_INFORMATION_INIT(&info);
    ASSERT_EQ(WdfUsbTargetDeviceRetrieveInformation(f.usbDevice(), &info), STATUS_SUCCESS);
    EXPECT_EQ((info.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED) != 0, c.highSpeed);
    EXPECT_NE(info.Traits & WDF_USB_DEVICE_TRAIT_SELF_POWERED, 0u);
  }
}

TEST(UsbTargetDevice, ConfigDescriptorSizeQueryFailsAndGivesTheSize) {
  auto model = mixer();
  const std::vector<uint8_t> expected = model->configurationDescriptor();
  UsbDeviceFixture f(model);
  ASSERT_EQ(f.createUsbDevice(), STATUS_SUCCESS);

  USHORT length = 0;
  EXPECT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(f.usbDevice(), nullptr, &length), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, expected.size());

  std::vector<uint8_t> buffer(expected.size(), 0xEE);
  USHORT shortLength = static_cast<USHORT>(expected.size() - 1);
  EXPECT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(f.usbDevice(), buffer.data(), &shortLength),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortLength, expected.size());
  EXPECT_EQ(buffer, std::vector<uint8_t>(expected.size(), 0xEE)) << "a short buffer must stay untouched";

  ASSERT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(f.usbDevice(), buffer.data(), &length), STATUS_SUCCESS);
  EXPECT_EQ(buffer, expected);
}

TEST(UsbTargetDevice, MalformedDescriptorsRefuseCreation) {
  USB_DEVICE_DESCRIPTOR d{};
  auto configuration = usbsim::ConfigurationWriter(1, USB_CONFIG_BUS_POWERED, 50).setting(0, 0).bytes();
  configuration[2] += 1;  // wTotalLength beyond the bytes
  UsbDeviceFixture f(std::make_shared<usbtest::BytesModel>(usbsim::deviceDescriptorBytes(d), configuration));
  EXPECT_EQ(f.createUsbDevice(), STATUS_DEVICE_DATA_ERROR);
  EXPECT_EQ(f.usbDevice(), nullptr);
}

TEST(UsbConfiguration, DriverSelectionGivesEachPipeItsInformation) {
  UsbDeviceFixture f(mixer());
  ASSERT_EQ(f.createUsbDevice(), STATUS_SUCCESS);
  ASSERT_EQ(WdfUsbTargetDeviceGetNumInterfaces(f.usbDevice()), 4);
  ASSERT_EQ(f.selectDriverConfiguration(), STATUS_SUCCESS);

  struct Case {
    UCHAR interfaceNumber;
    UCHAR settingIndex;
    UCHAR pipeIndex;
    UCHAR endpointAddress;
    WDF_USB_PIPE_TYPE type;
    ULONG maximumPacketSize;
    UCHAR interval;
  };
  const Case cases[] = {
      {1, 1, 0, sim::kAudioOutEndpoint, WdfUsbPipeTypeIsochronous, 224, 1},
      {2, 1, 0, sim::kAudioInEndpoint, WdfUsbPipeTypeIsochronous, 336, 1},
      {3, 0, 0, sim::kMessageInEndpoint, WdfUsbPipeTypeInterrupt, 64, sim::kMessageInterval},
      {3, 0, 1, sim::kMessageOutEndpoint, WdfUsbPipeTypeInterrupt, 64, sim::kMessageInterval},
  };
  for (const auto &c : cases) {
    WDFUSBINTERFACE usbInterface = f.interfaceNumbered(c.interfaceNumber);
    ASSERT_NE(usbInterface, nullptr);
    EXPECT_EQ(WdfUsbInterfaceGetConfiguredSettingIndex(usbInterface), c.settingIndex);
    WDF_USB_PIPE_INFORMATION info;
    WDF_USB_PIPE_INFORMATION_INIT(&info);
    WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, c.pipeIndex, &info);
    ASSERT_NE(pipe, nullptr) << "interface " << int(c.interfaceNumber) << " pipe " << int(c.pipeIndex);
    EXPECT_EQ(info.EndpointAddress, c.endpointAddress);
    EXPECT_EQ(info.PipeType, c.type);
    EXPECT_EQ(info.MaximumPacketSize, c.maximumPacketSize);
    EXPECT_EQ(info.Interval, c.interval);
    EXPECT_EQ(info.SettingIndex, c.settingIndex);
    EXPECT_EQ(WdfUsbTargetPipeIsInEndpoint(pipe), (c.endpointAddress & 0x80) ? TRUE : FALSE);
  }

  // Nothing beyond the configured pipes; the control interface has none.
  EXPECT_EQ(WdfUsbInterfaceGetNumConfiguredPipes(f.interfaceNumbered(0)), 0);
  EXPECT_EQ(WdfUsbInterfaceGetConfiguredPipe(f.interfaceNumbered(0), 0, nullptr), nullptr);
  EXPECT_EQ(WdfUsbInterfaceGetNumConfiguredPipes(f.interfaceNumbered(3)), 2);
  EXPECT_EQ(WdfUsbInterfaceGetConfiguredPipe(f.interfaceNumbered(3), 2, nullptr), nullptr);
}

TEST(UsbConfiguration, ModelLackingAnEndpointYieldsNoPipe) {
  // The mixer's layout, with the message interface missing its OUT endpoint.
  auto configuration = usbsim::ConfigurationWriter(1, USB_CONFIG_BUS_POWERED, 50)
                           .setting(0, 0)
                           .setting(1, 0)
                           .setting(1, 1)
                           .endpoint(0x01, USB_ENDPOINT_TYPE_ISOCHRONOUS, 224, 1)
                           .setting(2, 0)
                           .setting(2, 1)
                           .endpoint(0x82, USB_ENDPOINT_TYPE_ISOCHRONOUS, 336, 1)
                           .setting(3, 0)
                           .endpoint(0x83, USB_ENDPOINT_TYPE_INTERRUPT, 64, 4)
                           .bytes();
  UsbDeviceFixture f(std::make_shared<usbtest::BytesModel>(mixer()->deviceDescriptor(), configuration));
  ASSERT_EQ(f.createUsbDevice(), STATUS_SUCCESS);
  ASSERT_EQ(f.selectDriverConfiguration(), STATUS_SUCCESS);
  WDFUSBINTERFACE message = f.interfaceNumbered(3);
  EXPECT_NE(WdfUsbInterfaceGetConfiguredPipe(message, 0, nullptr), nullptr);
  WDF_USB_PIPE_INFORMATION info;
  WDF_USB_PIPE_INFORMATION_INIT(&info);
  EXPECT_EQ(WdfUsbInterfaceGetConfiguredPipe(message, 1, &info), nullptr);
  EXPECT_EQ(info.EndpointAddress, 0) << "no information for a pipe that does not exist";
}

TEST(UsbConfiguration, SingleInterfaceDeviceSelectsItsOnlyInterfaceThenSettingOne) {
  UsbDeviceFixture f(mixer(sim::MixerVariant::singleInterface));
  ASSERT_EQ(f.createUsbDevice(), STATUS_SUCCESS);
  ASSERT_EQ(WdfUsbTargetDeviceGetNumInterfaces(f.usbDevice()), 1);

  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
  ASSERT_EQ(WdfUsbTargetDeviceSelectConfig(f.usbDevice(), WDF_NO_OBJECT_ATTRIBUTES, &params), STATUS_SUCCESS);
  WDFUSBINTERFACE only = params.Types.SingleInterface.ConfiguredUsbInterface;
  EXPECT_EQ(only, WdfUsbTargetDeviceGetInterface(f.usbDevice(), 0));
  EXPECT_EQ(params.Types.SingleInterface.NumberConfiguredPipes, 0);
  EXPECT_EQ(WdfUsbInterfaceGetNumSettings(only), 2);

  WDF_USB_INTERFACE_SELECT_SETTING_PARAMS setting;
  WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&setting, 1);
  ASSERT_EQ(WdfUsbInterfaceSelectSetting(only, WDF_NO_OBJECT_ATTRIBUTES, &setting), STATUS_SUCCESS);
  EXPECT_EQ(WdfUsbInterfaceGetConfiguredSettingIndex(only), 1);
  EXPECT_EQ(WdfUsbInterfaceGetNumConfiguredPipes(only), 2);

  WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&setting, 2);
  EXPECT_EQ(WdfUsbInterfaceSelectSetting(only, WDF_NO_OBJECT_ATTRIBUTES, &setting), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(WdfUsbInterfaceGetNumConfiguredPipes(only), 2) << "a refused setting keeps the current one";
}

TEST(UsbConfiguration, SingleInterfaceSelectionRefusesASeveralInterfaceDevice) {
  UsbDeviceFixture f(mixer());
  ASSERT_EQ(f.createUsbDevice(), STATUS_SUCCESS);
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
  EXPECT_EQ(WdfUsbTargetDeviceSelectConfig(f.usbDevice(), WDF_NO_OBJECT_ATTRIBUTES, &params),
            STATUS_INVALID_PARAMETER);
}

TEST(UsbConfiguration, BadSettingPairsConfigureNothing) {
  UsbDeviceFixture f(mixer());
  WDFUSBDEVICE other = nullptr;
  ASSERT_EQ(WdfUsbTargetDeviceCreate(f.device(), WDF_NO_OBJECT_ATTRIBUTES, &other), STATUS_SUCCESS);
  ASSERT_EQ(f.createUsbDevice(), STATUS_SUCCESS);
  WDFUSBINTERFACE audioIn = f.interfaceNumbered(2);

  struct Case {
    const char *name;
    std::vector<WDF_USB_INTERFACE_SETTING_PAIR> pairs;
  };
  const Case cases[] = {
      {"interface of another USB target", {{WdfUsbTargetDeviceGetInterface(other, 2), 1}}},
      {"interface named twice", {{audioIn, 1}, {audioIn, 0}}},
      {"setting the interface lacks", {{audioIn, 2}}},
  };
  for (auto c : cases) {
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, static_cast<UCHAR>(c.pairs.size()),
                                                                 c.pairs.data());
    EXPECT_EQ(WdfUsbTargetDeviceSelectConfig(f.usbDevice(), WDF_NO_OBJECT_ATTRIBUTES, &params),
              STATUS_INVALID_PARAMETER)
        << c.name;
    EXPECT_EQ(WdfUsbInterfaceGetNumConfiguredPipes(audioIn), 0) << c.name;
  }
}

TEST(UsbConfiguration, ReselectionAndDeconfigurationDeleteTheOldPipes) {
  UsbDeviceFixture f(mixer());
  ASSERT_EQ(f.createUsbDevice(), STATUS_SUCCESS);
  const size_t objectsBefore = kmsim::liveObjectCount();
  ASSERT_EQ(f.selectDriverConfiguration(), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::liveObjectCount(), objectsBefore + 4);

  // All interfaces at setting 0: only the message pipes remain.
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 0, nullptr);
  ASSERT_EQ(WdfUsbTargetDeviceSelectConfig(f.usbDevice(), WDF_NO_OBJECT_ATTRIBUTES, &params), STATUS_SUCCESS);
  EXPECT_EQ(params.Types.MultiInterface.NumberOfConfiguredInterfaces, 4);
  EXPECT_EQ(kmsim::liveObjectCount(), objectsBefore + 2);
  EXPECT_EQ(WdfUsbInterfaceGetNumConfiguredPipes(f.interfaceNumbered(2)), 0);

  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_DECONFIG(&params);
  ASSERT_EQ(WdfUsbTargetDeviceSelectConfig(f.usbDevice(), WDF_NO_OBJECT_ATTRIBUTES, &params), STATUS_SUCCESS);
  EXPECT_EQ(kmsim::liveObjectCount(), objectsBefore);
  EXPECT_EQ(WdfUsbInterfaceGetNumConfiguredPipes(f.interfaceNumbered(3)), 0);

  // A setting can only be chosen inside a selected configuration.
  WDF_USB_INTERFACE_SELECT_SETTING_PARAMS setting;
  WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&setting, 1);
  EXPECT_EQ(WdfUsbInterfaceSelectSetting(f.interfaceNumbered(2), WDF_NO_OBJECT_ATTRIBUTES, &setting),
            STATUS_INVALID_DEVICE_STATE);
}

}  // namespace
