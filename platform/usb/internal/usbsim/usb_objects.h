// The framework objects behind the USB handles: the USB stack below the device, the USB target
// device (an I/O target), its interfaces and the configured pipes (I/O targets), with the traffic
// each of them carries; tests inspect them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kmsim/clock.h"
#include "kmsim/io_target.h"
#include "usbsim/configuration_layout.h"
#include "usbsim/device_model.h"
#include "usbdi.h"
#include "wdfusb.h"

namespace usbsim {

class AttachedDevice;
class ContinuousReaderEngine;
class UsbInterface;
class UsbTargetPipe;
struct UsbRequestState;

// What the stand-in accepts in one transfer on any pipe (real stacks set their own per speed and
// type).
inline constexpr ULONG kMaximumTransferSize = 4u * 1024 * 1024;

// The device's default I/O target: the USB stack below the driver. Requests formatted for a
// transfer block (URB) are carried out whichever USB target they are sent to.
class UsbStackTarget : public kmsim::IoTarget {
 public:
  explicit UsbStackTarget(AttachedDevice &attachment);
  DeviceModel &model() const;
  AttachedDevice &attachment() const { return attachment_; }

  NTSTATUS startRequest(WDFREQUEST request) override;
  void cancelRequest(WDFREQUEST request) override;

 private:
  AttachedDevice &attachment_;
};

class UsbTargetDevice : public kmsim::IoTarget {
 public:
  UsbTargetDevice(AttachedDevice &attachment, const USB_DEVICE_DESCRIPTOR &descriptor,
                  std::vector<uint8_t> configuration, ConfigurationLayout layout);
  ~UsbTargetDevice() override;

  AttachedDevice &attachment() const { return attachment_; }
  DeviceModel &model() const;
  const USB_DEVICE_DESCRIPTOR &deviceDescriptor() const { return deviceDescriptor_; }
  const std::vector<uint8_t> &configurationBytes() const { return configuration_; }
  const ConfigurationLayout &layout() const { return layout_; }

  // Called once after creation: one interface object per interface of the configuration.
  NTSTATUS createInterfaces();
  size_t interfaceCount() const { return interfaces_.size(); }
  UsbInterface *interfaceAt(size_t index) const;
  bool configured() const;
  bool configuredLocked() const { return configured_; }  // with configurationMutex() held

  // Selects the configuration with the given setting index per interface (same order as the
  // interfaces), creating the pipes of each selected setting.
  NTSTATUS selectSettings(const std::vector<uint8_t> &settingIndexes, PWDF_OBJECT_ATTRIBUTES pipeAttributes);
  // Stops and deletes every pipe; no interface is configured afterwards.
  void deconfigure();

  // Guards the configured state of the interfaces (settings and pipe lists).
  std::mutex &configurationMutex() const { return mutex_; }
  // The configured pipe with this endpoint address, or the pipe a stack pipe handle names; null
  // when none. Call with configurationMutex() held; the pipe stays valid while it is held.
  UsbTargetPipe *configuredPipeForEndpointLocked(uint8_t endpointAddress) const;
  UsbTargetPipe *configuredPipeForHandleLocked(USBD_PIPE_HANDLE handle) const;

  NTSTATUS startRequest(WDFREQUEST request) override;
  void cancelRequest(WDFREQUEST request) override;

 private:
  AttachedDevice &attachment_;
  USB_DEVICE_DESCRIPTOR deviceDescriptor_;
  std::vector<uint8_t> configuration_;
  ConfigurationLayout layout_;
  std::vector<UsbInterface *> interfaces_;
  mutable std::mutex mutex_;
  bool configured_ = false;
};

class UsbInterface : public kmsim::Object {
 public:
  UsbInterface(UsbTargetDevice &device, size_t index);

  UsbTargetDevice &usbDevice() const { return device_; }
  const InterfaceLayout &layout() const { return device_.layout().interfaces[index_]; }
  uint8_t settingCount() const { return static_cast<uint8_t>(layout().settings.size()); }
  // Setting index in use, or -1 while the device is not configured.
  int configuredSetting() const;
  size_t configuredPipeCount() const;
  UsbTargetPipe *configuredPipe(size_t index) const;
  UsbTargetPipe *configuredPipeLocked(size_t index) const {  // with the configuration mutex held
    return index < pipes_.size() ? pipes_[index] : nullptr;
  }

  // Replaces the pipes with those of the given setting. Old pipes are handed back for the caller
  // to delete outside the configuration lock. Call with the device's configuration mutex held.
  NTSTATUS applySetting(uint8_t settingIndex, PWDF_OBJECT_ATTRIBUTES pipeAttributes,
                        std::vector<UsbTargetPipe *> &oldPipes);
  void clearSetting(std::vector<UsbTargetPipe *> &oldPipes);

 private:
  UsbTargetDevice &device_;
  size_t index_;
  int setting_ = -1;
  std::vector<UsbTargetPipe *> pipes_;
};

// The continuous reader as configured, and whether its reads are running (while the pipe is
// started).
struct ContinuousReader {
  WDF_USB_CONTINUOUS_READER_CONFIG config{};
  bool running = false;
};

class UsbTargetPipe : public kmsim::IoTarget {
 public:
  UsbTargetPipe(UsbInterface &usbInterface, uint8_t settingIndex, const USB_ENDPOINT_DESCRIPTOR &endpoint);
  ~UsbTargetPipe() override;

  UsbInterface &usbInterface() const { return interface_; }
  DeviceModel &model() const { return interface_.usbDevice().model(); }
  const USB_ENDPOINT_DESCRIPTOR &endpoint() const { return endpoint_; }
  const WDF_USB_PIPE_INFORMATION &information() const { return information_; }
  bool isIn() const { return USB_ENDPOINT_DIRECTION_IN(endpoint_.bEndpointAddress) != 0; }
  AttachedDevice &attachment() const;
  // What WdfUsbTargetPipeWdmGetPipeHandle gives: the stack's name of this pipe.
  USBD_PIPE_HANDLE usbdHandle() const { return const_cast<char *>(&usbdToken_); }
  // Microframes between two packets of an isochronous or interrupt endpoint.
  uint32_t servicePeriodMicroframes() const;

  NTSTATUS configureContinuousReader(const WDF_USB_CONTINUOUS_READER_CONFIG &config);
  // A copy of the reader's state; empty until a reader is configured.
  std::optional<ContinuousReader> continuousReader() const;

  NTSTATUS reset();
  uint32_t resetCount() const;

  // A packet is queued on this (interrupt/bulk IN) endpoint: the reader's reads take it.
  void packetsQueued();

  NTSTATUS startRequest(WDFREQUEST request) override;
  void cancelRequest(WDFREQUEST request) override;

 protected:
  NTSTATUS onStart() override;
  void onStop(WDF_IO_TARGET_SENT_IO_ACTION action) override;
  void dispose() override;

 private:
  // Interrupt/bulk OUT writes, one at a time in the order sent (pipe_write.cpp).
  NTSTATUS startWrite(UsbRequestState &write);
  void cancelWrite(UsbRequestState &write);
  void pumpWrites();
  static void onWriteRetry(kmsim::ClockEntry &entry);

  UsbInterface &interface_;
  USB_ENDPOINT_DESCRIPTOR endpoint_;
  WDF_USB_PIPE_INFORMATION information_{};
  char usbdToken_ = 0;
  mutable std::mutex mutex_;
  std::unique_ptr<ContinuousReader> reader_;
  std::unique_ptr<ContinuousReaderEngine> readerEngine_;
  uint32_t resets_ = 0;

  std::mutex writeQueueMutex_;  // the queue below and the writes' cancel flags
  std::mutex wireMutex_;        // one write on the wire at a time
  UsbRequestState *writeHead_ = nullptr;
  UsbRequestState *writeTail_ = nullptr;
  kmsim::ClockEntry writeRetry_{onWriteRetry, this};
};

}  // namespace usbsim
