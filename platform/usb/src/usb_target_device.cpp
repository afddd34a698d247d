// The USB target device: creation from the attached model, descriptors, device information,
// configuration selection, the bus frame number and port cycling.
#include <cstring>

#include "kmsim/bugcheck.h"
#include "urb_requests.h"
#include "usb_handles.h"
#include "usbsim/attached_device.h"
#include "usbsim/frame_clock.h"

namespace usbsim {

UsbTargetDevice::UsbTargetDevice(AttachedDevice &attachment, const USB_DEVICE_DESCRIPTOR &descriptor,
                                 std::vector<uint8_t> configuration, ConfigurationLayout layout)
    : attachment_(attachment),
      deviceDescriptor_(descriptor),
      configuration_(std::move(configuration)),
      layout_(std::move(layout)) {
  attachment_.bindUsbDevice(this);
}

UsbTargetDevice::~UsbTargetDevice() { attachment_.unbindUsbDevice(this); }

DeviceModel &UsbTargetDevice::model() const { return attachment_.model(); }

namespace {

template <class Match>
UsbTargetPipe *findConfiguredPipeLocked(const std::vector<UsbInterface *> &interfaces, Match match) {
  for (UsbInterface *usbInterface : interfaces) {
    for (size_t i = 0; UsbTargetPipe *pipe = usbInterface->configuredPipeLocked(i); ++i)
      if (match(*pipe)) return pipe;
  }
  return nullptr;
}

}  // namespace

UsbTargetPipe *UsbTargetDevice::configuredPipeForEndpointLocked(uint8_t endpointAddress) const {
  return findConfiguredPipeLocked(interfaces_, [&](const UsbTargetPipe &pipe) {
    return pipe.endpoint().bEndpointAddress == endpointAddress;
  });
}

UsbTargetPipe *UsbTargetDevice::configuredPipeForHandleLocked(USBD_PIPE_HANDLE handle) const {
  return findConfiguredPipeLocked(interfaces_, [&](const UsbTargetPipe &pipe) { return pipe.usbdHandle() == handle; });
}

NTSTATUS UsbTargetDevice::createInterfaces() {
  for (size_t i = 0; i < layout_.interfaces.size(); ++i) {
    UsbInterface *created = nullptr;
    NTSTATUS status = kmsim::createObject(WDF_NO_OBJECT_ATTRIBUTES, this, &created, *this, i);
    if (!NT_SUCCESS(status)) return status;
    interfaces_.push_back(created);
  }
  return STATUS_SUCCESS;
}

UsbInterface *UsbTargetDevice::interfaceAt(size_t index) const {
  return index < interfaces_.size() ? interfaces_[index] : nullptr;
}

bool UsbTargetDevice::configured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configured_;
}

void deletePipes(const std::vector<UsbTargetPipe *> &pipes) {
  for (UsbTargetPipe *pipe : pipes) pipe->deleteObject();
}

NTSTATUS UsbTargetDevice::selectSettings(const std::vector<uint8_t> &settingIndexes,
                                         PWDF_OBJECT_ATTRIBUTES pipeAttributes) {
  if (settingIndexes.size() != interfaces_.size()) return STATUS_INVALID_PARAMETER;
  for (size_t i = 0; i < interfaces_.size(); ++i)
    if (settingIndexes[i] >= interfaces_[i]->settingCount()) return STATUS_INVALID_PARAMETER;

  std::vector<UsbTargetPipe *> oldPipes;
  NTSTATUS status = STATUS_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < interfaces_.size() && NT_SUCCESS(status); ++i)
      status = interfaces_[i]->applySetting(settingIndexes[i], pipeAttributes, oldPipes);
    if (!NT_SUCCESS(status))  // a half-configured device is of no use: leave none configured
      for (UsbInterface *usbInterface : interfaces_) usbInterface->clearSetting(oldPipes);
    configured_ = NT_SUCCESS(status);
  }
  deletePipes(oldPipes);
  return status;
}

void UsbTargetDevice::deconfigure() {
  std::vector<UsbTargetPipe *> oldPipes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (UsbInterface *usbInterface : interfaces_) usbInterface->clearSetting(oldPipes);
    configured_ = false;
  }
  deletePipes(oldPipes);
}

// The target device carries transfer blocks for any of its pipes.
NTSTATUS UsbTargetDevice::startRequest(WDFREQUEST request) { return startUrbRequest(attachment_, request); }
void UsbTargetDevice::cancelRequest(WDFREQUEST request) { cancelUrbRequest(attachment_, request); }

}  // namespace usbsim

using usbsim::usbDeviceOf;

extern "C" {

NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE Device, PWDF_OBJECT_ATTRIBUTES Attributes, WDFUSBDEVICE *UsbDevice) {
  if (UsbDevice == nullptr) return STATUS_INVALID_PARAMETER;
  *UsbDevice = nullptr;
  kmsim::Object *device = kmsim::Object::fromHandle(Device);
  if (device == nullptr) return STATUS_INVALID_PARAMETER;
  usbsim::AttachedDevice *attached = usbsim::attachedDeviceOf(Device);
  if (attached == nullptr) return STATUS_NOT_SUPPORTED;

  USB_DEVICE_DESCRIPTOR descriptor{};
  std::vector<uint8_t> deviceBytes = attached->model().deviceDescriptor();
  std::vector<uint8_t> configuration = attached->model().configurationDescriptor();
  usbsim::ConfigurationLayout layout;
  if (!usbsim::parseDeviceDescriptor(deviceBytes.data(), deviceBytes.size(), descriptor) ||
      !usbsim::parseConfiguration(configuration.data(), configuration.size(), layout))
    return STATUS_DEVICE_DATA_ERROR;

  usbsim::UsbTargetDevice *created = nullptr;
  NTSTATUS status = kmsim::createObject(Attributes, device, &created, *attached, descriptor,
                                        std::move(configuration), std::move(layout));
  if (!NT_SUCCESS(status)) return status;
  status = created->createInterfaces();
  if (!NT_SUCCESS(status)) {
    created->deleteObject();
    return status;
  }
  *UsbDevice = created->handleAs<WDFUSBDEVICE>();
  return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE UsbDevice, PWDF_USB_DEVICE_INFORMATION Information) {
  usbsim::UsbTargetDevice *usbDevice = usbDeviceOf(UsbDevice);
  if (usbDevice == nullptr || Information == nullptr) return STATUS_INVALID_PARAMETER;
  if (Information->Size != sizeof(WDF_USB_DEVICE_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;

  const uint8_t attributes = usbDevice->layout().descriptor.bmAttributes;
  Information->UsbdVersionInformation.USBDI_Version = 0x600;
  Information->UsbdVersionInformation.Supported_USB_Version = usbDevice->deviceDescriptor().bcdUSB;
  Information->HcdPortCapabilities = 0;
  Information->Traits = 0;
  if (attributes & USB_CONFIG_SELF_POWERED) Information->Traits |= WDF_USB_DEVICE_TRAIT_SELF_POWERED;
  if (attributes & USB_CONFIG_REMOTE_WAKEUP) Information->Traits |= WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE;
  if (usbDevice->model().highSpeed()) Information->Traits |= WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED;
  return STATUS_SUCCESS;
}

VOID WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE UsbDevice, PUSB_DEVICE_DESCRIPTOR UsbDeviceDescriptor) {
  usbsim::UsbTargetDevice *usbDevice = usbDeviceOf(UsbDevice);
  if (usbDevice == nullptr || UsbDeviceDescriptor == nullptr) return;
  *UsbDeviceDescriptor = usbDevice->deviceDescriptor();
}

NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE UsbDevice, PVOID ConfigDescriptor,
                                                    PUSHORT ConfigDescriptorLength) {
  usbsim::UsbTargetDevice *usbDevice = usbDeviceOf(UsbDevice);
  if (usbDevice == nullptr || ConfigDescriptorLength == nullptr) return STATUS_INVALID_PARAMETER;
  const std::vector<uint8_t> &bytes = usbDevice->configurationBytes();
  const auto total = static_cast<USHORT>(bytes.size());  // wTotalLength: fits by construction
  if (ConfigDescriptor == nullptr || *ConfigDescriptorLength < total) {
    *ConfigDescriptorLength = total;
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(ConfigDescriptor, bytes.data(), total);
  *ConfigDescriptorLength = total;
  return STATUS_SUCCESS;
}

UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE UsbDevice) {
  usbsim::UsbTargetDevice *usbDevice = usbDeviceOf(UsbDevice);
  return usbDevice ? static_cast<UCHAR>(usbDevice->interfaceCount()) : 0;
}

WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE UsbDevice, UCHAR InterfaceIndex) {
  usbsim::UsbTargetDevice *usbDevice = usbDeviceOf(UsbDevice);
  usbsim::UsbInterface *usbInterface = usbDevice ? usbDevice->interfaceAt(InterfaceIndex) : nullptr;
  return usbInterface ? usbInterface->handleAs<WDFUSBINTERFACE>() : nullptr;
}

NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE UsbDevice, PWDF_OBJECT_ATTRIBUTES PipeAttributes,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params) {
  usbsim::UsbTargetDevice *usbDevice = usbDeviceOf(UsbDevice);
  if (usbDevice == nullptr || Params == nullptr) return STATUS_INVALID_PARAMETER;
  if (Params->Size != sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS)) return STATUS_INFO_LENGTH_MISMATCH;
  // Pipes are always children of their interface.
  if (PipeAttributes != nullptr && PipeAttributes->ParentObject != nullptr) return STATUS_INVALID_PARAMETER;

  const size_t count = usbDevice->interfaceCount();
  std::vector<uint8_t> settings(count, 0);
  switch (Params->Type) {
    case WdfUsbTargetDeviceSelectConfigTypeDeconfig:
      usbDevice->deconfigure();
      return STATUS_SUCCESS;

    case WdfUsbTargetDeviceSelectConfigTypeSingleInterface: {
      if (count != 1) return STATUS_INVALID_PARAMETER;
      NTSTATUS status = usbDevice->selectSettings(settings, PipeAttributes);
      if (NT_SUCCESS(status)) {
        usbsim::UsbInterface *only = usbDevice->interfaceAt(0);
        Params->Types.SingleInterface.NumberConfiguredPipes = static_cast<UCHAR>(only->configuredPipeCount());
        Params->Types.SingleInterface.ConfiguredUsbInterface = only->handleAs<WDFUSBINTERFACE>();
      }
      return status;
    }

    case WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs: {
      // Interfaces the pairs leave out get their setting 0.
      const auto &multi = Params->Types.MultiInterface;
      if (multi.Pairs == nullptr || multi.NumberInterfaces == 0 || multi.NumberInterfaces > count)
        return STATUS_INVALID_PARAMETER;
      std::vector<bool> named(count, false);
      for (UCHAR p = 0; p < multi.NumberInterfaces; ++p) {
        size_t index = count;
        for (size_t i = 0; i < count; ++i)
          if (usbDevice->interfaceAt(i)->handleAs<WDFUSBINTERFACE>() == multi.Pairs[p].UsbInterface) index = i;
        if (index == count || named[index]) return STATUS_INVALID_PARAMETER;
        named[index] = true;
        settings[index] = multi.Pairs[p].SettingIndex;
      }
      [[fallthrough]];
    }
    case WdfUsbTargetDeviceSelectConfigTypeMultiInterface: {
      NTSTATUS status = usbDevice->selectSettings(settings, PipeAttributes);
      if (NT_SUCCESS(status)) Params->Types.MultiInterface.NumberOfConfiguredInterfaces = static_cast<UCHAR>(count);
      return status;
    }

    case WdfUsbTargetDeviceSelectConfigTypeInterfacesDescriptor:
    case WdfUsbTargetDeviceSelectConfigTypeUrb:
      return STATUS_NOT_SUPPORTED;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS WdfUsbTargetDeviceRetrieveCurrentFrameNumber(WDFUSBDEVICE UsbDevice, PULONG CurrentFrameNumber) {
  usbsim::UsbTargetDevice *usbDevice = usbDeviceOf(UsbDevice);
  if (usbDevice == nullptr || CurrentFrameNumber == nullptr) return STATUS_INVALID_PARAMETER;
  // A device that left the bus has no port to ask.
  if (usbDevice->attachment().gone()) return STATUS_NO_SUCH_DEVICE;
  *CurrentFrameNumber = usbsim::currentFrame();
  return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceCyclePortSynchronously(WDFUSBDEVICE UsbDevice) {
  usbsim::UsbTargetDevice *usbDevice = usbDeviceOf(UsbDevice);
  if (usbDevice == nullptr) return STATUS_INVALID_PARAMETER;
  if (!kmsim::requireIrqlAtMost(PASSIVE_LEVEL, "WdfUsbTargetDeviceCyclePortSynchronously"))
    return STATUS_INVALID_DEVICE_REQUEST;
  if (usbDevice->attachment().gone()) return STATUS_NO_SUCH_DEVICE;
  // The device leaves the bus and comes back; the kernel host removes this device object and adds
  // a new one on its bus events, after this call has returned.
  usbDevice->attachment().cyclePort();
  return STATUS_SUCCESS;
}

}  // extern "C"
