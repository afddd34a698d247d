// vorflux: driver entry and the life of a device: adding it, configuring the USB device, power up
// and down, releasing the hardware and destroying the device object.
#include "driver.h"

namespace {

// USB interface numbers of the mixer and the alternate settings the driver runs them in.
constexpr UCHAR kAudioOutInterfaceNumber = 1;
constexpr UCHAR kAudioInInterfaceNumber = 2;
constexpr UCHAR kMessageInterfaceNumber = 3;
constexpr UCHAR kAudioStreamingSetting = 1;

constexpr ULONG kOneMillisecondResolution = 10000;  // 100 ns units
constexpr ULONG kReleaseWaitSteps = 50;
constexpr LONG kReleaseWaitStepMs = 20;

// Traces a failed step of bringing the device up; returns its status.
NTSTATUS traceFailure(const char *step, NTSTATUS status) {
  TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "%s failed: %#010x", step, static_cast<ULONG>(status));
  return status;
}

// The single-interface device: the configuration as one interface, then its setting 1. Nothing else
// of the mixer exists in this form, so no pipes are recorded.
NTSTATUS selectSingleInterface(DeviceContext *ctx) {
  ctx->usb.reducedMode = TRUE;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
  NTSTATUS status = WdfUsbTargetDeviceSelectConfig(ctx->usb.device, WDF_NO_OBJECT_ATTRIBUTES, &params);
  if (!NT_SUCCESS(status)) return traceFailure("single-interface configuration", status);
  WDF_USB_INTERFACE_SELECT_SETTING_PARAMS settingParams;
  WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&settingParams, kAudioStreamingSetting);
  (void)WdfUsbInterfaceSelectSetting(WdfUsbTargetDeviceGetInterface(ctx->usb.device, 0),
                                     WDF_NO_OBJECT_ATTRIBUTES, &settingParams);
  return status;
}

// Takes pipe `index` of an interface with its information; false when the interface or pipe is
// missing.
bool takePipe(WDFUSBINTERFACE usbInterface, UCHAR index, WDFUSBPIPE *pipe, WDF_USB_PIPE_INFORMATION *info) {
  if (usbInterface == nullptr) return false;
  WDF_USB_PIPE_INFORMATION_INIT(info);
  *pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, index, info);
  return *pipe != nullptr;
}

// The full mixer: audio OUT (interface 1) and IN (interface 2) in their streaming setting, every
// other interface in setting 0, and the message pipes of interface 3.
NTSTATUS selectMultipleInterfaces(DeviceContext *ctx, UCHAR interfaceCount) {
  // A re-preparation after a stop builds the pairs afresh.
  if (ctx->usb.interfacePairs != nullptr) {
    ExFreePoolWithTag(ctx->usb.interfacePairs, kVorfluxPoolTag);
    ctx->usb.interfacePairs = nullptr;
  }
  ctx->usb.interfacePairs = static_cast<PWDF_USB_INTERFACE_SETTING_PAIR>(ExAllocatePoolWithTag(
      NonPagedPool, sizeof(WDF_USB_INTERFACE_SETTING_PAIR) * interfaceCount, kVorfluxPoolTag));
  if (ctx->usb.interfacePairs == nullptr) return traceFailure("interface pair allocation", STATUS_INSUFFICIENT_RESOURCES);

  ctx->usb.audioInInterface = nullptr;
  ctx->usb.audioOutInterface = nullptr;
  ctx->usb.messageInterface = nullptr;
  for (UCHAR i = 0; i < interfaceCount; ++i) {
    WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(ctx->usb.device, i);
    USB_INTERFACE_DESCRIPTOR descriptor;
    RtlZeroMemory(&descriptor, sizeof(descriptor));
    WdfUsbInterfaceGetDescriptor(usbInterface, 0, &descriptor);
    UCHAR setting = 0;
    switch (descriptor.bInterfaceNumber) {
      case kAudioInInterfaceNumber:
        setting = kAudioStreamingSetting;
        ctx->usb.audioInInterface = usbInterface;
        break;
      case kAudioOutInterfaceNumber:
        setting = kAudioStreamingSetting;
        ctx->usb.audioOutInterface = usbInterface;
        break;
      case kMessageInterfaceNumber:
        ctx->usb.messageInterface = usbInterface;
        break;
      default:
        break;
    }
    ctx->usb.interfacePairs[i].UsbInterface = usbInterface;
    ctx->usb.interfacePairs[i].SettingIndex = setting;
  }

  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, interfaceCount, ctx->usb.interfacePairs);
  NTSTATUS status = WdfUsbTargetDeviceSelectConfig(ctx->usb.device, WDF_NO_OBJECT_ATTRIBUTES, &params);
  if (!NT_SUCCESS(status)) return traceFailure("multiple-interface configuration", status);

  const bool complete =
      takePipe(ctx->usb.audioInInterface, 0, &ctx->usb.audioInPipe, &ctx->usb.audioInPipeInfo) &&
      takePipe(ctx->usb.audioOutInterface, 0, &ctx->usb.audioOutPipe, &ctx->usb.audioOutPipeInfo) &&
      takePipe(ctx->usb.messageInterface, 0, &ctx->usb.messageInPipe, &ctx->usb.messageInPipeInfo) &&
      takePipe(ctx->usb.messageInterface, 1, &ctx->usb.messageOutPipe, &ctx->usb.messageOutPipeInfo);
  if (!complete) return traceFailure("audio and message pipe lookup", STATUS_DEVICE_CONFIGURATION_ERROR);

  return configureMessageReader(ctx);
}

NTSTATUS selectConfiguration(DeviceContext *ctx) {
  const UCHAR interfaceCount = WdfUsbTargetDeviceGetNumInterfaces(ctx->usb.device);
  if (interfaceCount == 1) return selectSingleInterface(ctx);
  return selectMultipleInterfaces(ctx, interfaceCount);
}

// Reads the configuration descriptor into framework memory owned by the USB device.
NTSTATUS readConfigDescriptor(DeviceContext *ctx) {
  USHORT size = 0;
  NTSTATUS status = WdfUsbTargetDeviceRetrieveConfigDescriptor(ctx->usb.device, nullptr, &size);
  if (status != STATUS_BUFFER_TOO_SMALL) return traceFailure("configuration descriptor size query", status);

  // A re-preparation reads it afresh; the copy of the previous start goes.
  if (ctx->usb.configDescriptorMemory != nullptr) {
    WdfObjectDelete(ctx->usb.configDescriptorMemory);
    ctx->usb.configDescriptorMemory = nullptr;
    ctx->usb.configDescriptor = nullptr;
  }
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = ctx->usb.device;
  PVOID buffer = nullptr;
  status = WdfMemoryCreate(&attributes, NonPagedPool, kVorfluxPoolTag, size, &ctx->usb.configDescriptorMemory, &buffer);
  if (!NT_SUCCESS(status)) return traceFailure("configuration descriptor memory", status);
  status = WdfUsbTargetDeviceRetrieveConfigDescriptor(ctx->usb.device, buffer, &size);
  if (!NT_SUCCESS(status)) return traceFailure("configuration descriptor read", status);
  ctx->usb.configDescriptor = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(buffer);
  return status;
}

// Waits, up to about one second, until no restart work item is left.
_IRQL_requires_(PASSIVE_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
void waitForRestartWorkItems(DeviceContext *ctx) {
  for (ULONG step = 0; step < kReleaseWaitSteps; ++step) {
    WdfSpinLockAcquire(ctx->stream.lock);
    const bool idle = ctx->stream.pendingWorkItems == 0;
    WdfSpinLockRelease(ctx->stream.lock);
    if (idle) return;
    LARGE_INTEGER dueTime;
    dueTime.QuadPart = WDF_REL_TIMEOUT_IN_MS(kReleaseWaitStepMs);
    KeSetTimer(&ctx->releaseTimer, dueTime, nullptr);
    KeWaitForSingleObject(&ctx->releaseTimer, Executive, KernelMode, FALSE, nullptr);
  }
}

// The device is leaving (stop, removal): deviceGone is published before streaming is disabled,
// since disabling wakes every client and a woken client must read the flag as set. From here on
// every I/O control is refused until the hardware is prepared again.
_IRQL_requires_max_(DISPATCH_LEVEL) _Requires_lock_not_held_(ctx->stream.lock)
void markDeviceGone(DeviceContext *ctx) {
  WdfSpinLockAcquire(ctx->stream.lock);
  asioinfo::setDeviceGone(ctx->info);
  WriteRelease8(reinterpret_cast<volatile CHAR *>(&ctx->deviceRemoved), TRUE);
  setStreamingEnabled(ctx, false);
  WdfSpinLockRelease(ctx->stream.lock);
}

}  // namespace

_Use_decl_annotations_
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDriverDeviceAdd);
  const NTSTATUS status = WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
  if (!NT_SUCCESS(status)) {
    TraceEvents(TRACE_LEVEL_ERROR, TRACE_DRIVER, "driver object not created: %#010x", static_cast<ULONG>(status));
  }
  return status;
}

_Use_decl_annotations_
NTSTATUS EvtDriverDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit) {
  UNREFERENCED_PARAMETER(driver);

  WDF_PNPPOWER_EVENT_CALLBACKS pnpPowerCallbacks;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnpPowerCallbacks);
  pnpPowerCallbacks.EvtDevicePrepareHardware = EvtDevicePrepareHardware;
  pnpPowerCallbacks.EvtDeviceReleaseHardware = EvtDeviceReleaseHardware;
  pnpPowerCallbacks.EvtDeviceD0Entry = EvtDeviceD0Entry;
  pnpPowerCallbacks.EvtDeviceD0Exit = EvtDeviceD0Exit;
  WdfDeviceInitSetPnpPowerEventCallbacks(deviceInit, &pnpPowerCallbacks);
  WdfDeviceInitSetIoInCallerContextCallback(deviceInit, EvtIoInCallerContext);

  // One file object per open handle is one client; the framework keeps the file system context
  // fields to itself.
  WDF_FILEOBJECT_CONFIG fileConfig;
  WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, EvtDeviceFileCreate, nullptr /* no close callback */, EvtFileCleanup);
  fileConfig.FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
  WDF_OBJECT_ATTRIBUTES fileAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FileContext);
  WdfDeviceInitSetFileObjectConfig(deviceInit, &fileConfig, &fileAttributes);

  WdfDeviceInitSetIoType(deviceInit, WdfDeviceIoDirect);

  WDF_OBJECT_ATTRIBUTES deviceAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&deviceAttributes, DeviceContext);
  deviceAttributes.ExecutionLevel = WdfExecutionLevelDispatch;
  deviceAttributes.SynchronizationScope = WdfSynchronizationScopeNone;
  deviceAttributes.EvtDestroyCallback = EvtDeviceDestroy;
  WDFDEVICE device = nullptr;
  NTSTATUS status = WdfDeviceCreate(&deviceInit, &deviceAttributes, &device);
  if (!NT_SUCCESS(status)) return traceFailure("device creation", status);

  DeviceContext *ctx = GetDeviceContext(device);
  RtlZeroMemory(ctx, sizeof(*ctx));
  ctx->device = device;
  initializeMessageChannel(ctx);
  KeInitializeTimer(&ctx->releaseTimer);

  WDF_IO_QUEUE_CONFIG queueConfig;
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queueConfig, WdfIoQueueDispatchParallel);
  queueConfig.EvtIoDeviceControl = EvtIoDeviceControl;
  // Not power-managed: a sleeping device still answers what needs no mixer, and device messages
  // that need it fail at once instead of waiting out the sleep.
  queueConfig.PowerManaged = WdfFalse;
  // Device messages write commands synchronously and wait for replies, which only passive level
  // allows; the device's own callbacks stay at dispatch level.
  WDF_OBJECT_ATTRIBUTES queueAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&queueAttributes);
  queueAttributes.ExecutionLevel = WdfExecutionLevelPassive;
  status = WdfIoQueueCreate(device, &queueConfig, &queueAttributes, &ctx->ioQueue);
  if (!NT_SUCCESS(status)) return traceFailure("default queue creation", status);

  const GUID interfaceGuid = toPlatformGuid<GUID>(kVorfluxInterfaceGuid);
  status = WdfDeviceCreateDeviceInterface(device, &interfaceGuid, nullptr);
  if (!NT_SUCCESS(status)) return traceFailure("device interface registration", status);

  WDF_TIMER_CONFIG timerConfig;
  WDF_TIMER_CONFIG_INIT(&timerConfig, EvtStreamTimer);
  timerConfig.AutomaticSerialization = FALSE;
  WDF_OBJECT_ATTRIBUTES timerAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&timerAttributes);
  timerAttributes.ParentObject = device;
  status = WdfTimerCreate(&timerConfig, &timerAttributes, &ctx->stream.timer);
  if (!NT_SUCCESS(status)) return traceFailure("stream timer creation", status);

  WDF_OBJECT_ATTRIBUTES lockAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&lockAttributes);
  lockAttributes.ParentObject = device;
  status = WdfSpinLockCreate(&lockAttributes, &ctx->stream.lock);
  if (!NT_SUCCESS(status)) return traceFailure("stream lock creation", status);
  status = WdfSpinLockCreate(&lockAttributes, &ctx->messages.lock);
  if (!NT_SUCCESS(status)) return traceFailure("message lock creation", status);

  PUCHAR infoAddress = nullptr;
  status = allocateSharedRegion(kAsioInfoBytes, &ctx->infoMdl, &infoAddress);
  if (!NT_SUCCESS(status)) return traceFailure("asioInfo allocation", STATUS_INSUFFICIENT_RESOURCES);
  ctx->info = reinterpret_cast<AsioInfo *>(infoAddress);

  WDF_DEVICE_PNP_CAPABILITIES capabilities;
  WDF_DEVICE_PNP_CAPABILITIES_INIT(&capabilities);
  capabilities.SurpriseRemovalOK = WdfTrue;
  capabilities.Address = 0xFFFFFFFF;
  capabilities.UINumber = 0xFFFFFFFF;
  WdfDeviceSetPnpCapabilities(device, &capabilities);
  return STATUS_SUCCESS;
}

_Use_decl_annotations_
NTSTATUS EvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST resourcesRaw, WDFCMRESLIST resourcesTranslated) {
  UNREFERENCED_PARAMETER(resourcesRaw);
  UNREFERENCED_PARAMETER(resourcesTranslated);
  DeviceContext *ctx = GetDeviceContext(device);

  NTSTATUS status = STATUS_SUCCESS;
  ctx->usb.reducedMode = FALSE;  // decided afresh by the configuration this preparation selects
  if (ctx->usb.device == nullptr) {
    status = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &ctx->usb.device);
    if (!NT_SUCCESS(status)) return traceFailure("USB device creation", status);
  }
  WdfUsbTargetDeviceGetDeviceDescriptor(ctx->usb.device, &ctx->usb.deviceDescriptor);

  status = readConfigDescriptor(ctx);
  if (!NT_SUCCESS(status)) return traceFailure("configuration descriptor read", status);
  status = selectConfiguration(ctx);
  if (!NT_SUCCESS(status)) return traceFailure("configuration selection", status);
  ctx->usb.lowerTarget = WdfDeviceGetIoTarget(device);

  WDF_USB_DEVICE_INFORMATION information;
  WDF_USB_DEVICE_INFORMATION_INIT(&information);
  status = WdfUsbTargetDeviceRetrieveInformation(ctx->usb.device, &information);
  ctx->usb.highSpeed = NT_SUCCESS(status) && (information.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED) != 0;
  // The isochronous streams need microframes: a device at full speed is not started.
  if (!ctx->usb.highSpeed) return traceFailure("high-speed check", STATUS_INVALID_DEVICE_STATE);
  if (!NT_SUCCESS(status)) return status;

  // A device that was stopped and starts again (resource rebalance, disable and enable) serves
  // clients again: the mark of its last release goes, and clients that open it now find a device
  // that is there.
  WdfSpinLockAcquire(ctx->stream.lock);
  WriteRelease8(reinterpret_cast<volatile CHAR *>(&ctx->deviceRemoved), FALSE);
  asioinfo::writeByte(ctx->info, offsetof(AsioInfo, deviceGone), 0);
  WdfSpinLockRelease(ctx->stream.lock);
  return status;
}

_Use_decl_annotations_
NTSTATUS EvtDeviceD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previousState) {
  UNREFERENCED_PARAMETER(previousState);
  DeviceContext *ctx = GetDeviceContext(device);
  if (!ctx->usb.reducedMode) {
    (void)WdfUsbTargetPipeResetSynchronously(ctx->usb.audioInPipe, WDF_NO_HANDLE, nullptr);
    (void)WdfUsbTargetPipeResetSynchronously(ctx->usb.audioOutPipe, WDF_NO_HANDLE, nullptr);
    // The 30 streaming requests, made once and kept until the device object goes.
    if (!streamRequestsReady(ctx)) {
      NTSTATUS status = createStreamRequests(ctx);
      if (!NT_SUCCESS(status)) return traceFailure("streaming request creation", status);
    }
    // 3 ms stream timers need a 1 ms system timer resolution.
    ExSetTimerResolution(kOneMillisecondResolution, TRUE);
  }
  // Device messages that need the mixer are served from here on (the announcement below is one).
  InterlockedExchange(&ctx->poweredUp, 1);
  if (!ctx->usb.reducedMode) startMessageChannel(ctx);
  return STATUS_SUCCESS;
}

_Use_decl_annotations_
NTSTATUS EvtDeviceD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE targetState) {
  DeviceContext *ctx = GetDeviceContext(device);
  InterlockedExchange(&ctx->poweredUp, 0);
  // Leaving for good (stop or removal): the clients this power-down wakes must find deviceGone
  // already set, so the mark comes before the wake, not with the release of the hardware.
  if (targetState == WdfPowerDeviceD3Final) markDeviceGone(ctx);
  if (ctx->messages.readerStarted) {
    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(ctx->usb.messageInPipe), WdfIoTargetCancelSentIo);
    ctx->messages.readerStarted = FALSE;
  }
  if (!ctx->usb.reducedMode) {
    WdfSpinLockAcquire(ctx->stream.lock);
    setStreamingEnabled(ctx, false);
    WdfSpinLockRelease(ctx->stream.lock);
    ExSetTimerResolution(0, FALSE);
  }
  return STATUS_SUCCESS;
}

_Use_decl_annotations_
NTSTATUS EvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST resourcesTranslated) {
  UNREFERENCED_PARAMETER(resourcesTranslated);
  DeviceContext *ctx = GetDeviceContext(device);
  if (ctx->usb.device == nullptr) return STATUS_SUCCESS;

  // Also when no power-down came first (a device that never reached D0), and in reduced mode: a
  // client of a released device is always told.
  markDeviceGone(ctx);
  if (!ctx->usb.reducedMode) waitForRestartWorkItems(ctx);
  // No stream timer callback runs once the hardware is gone: it re-arms only while streaming and
  // before removal, and this waits for one that is running now.
  WdfTimerStop(ctx->stream.timer, TRUE);

  WdfIoTargetStop(WdfUsbTargetDeviceGetIoTarget(ctx->usb.device), WdfIoTargetCancelSentIo);
  // Device messages may still be running on client threads: none writes to the pipe once it goes.
  withdrawMessageOutPipe(ctx);
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_DECONFIG(&params);
  const NTSTATUS status = WdfUsbTargetDeviceSelectConfig(ctx->usb.device, WDF_NO_OBJECT_ATTRIBUTES, &params);
  if (!NT_SUCCESS(status)) return traceFailure("deconfiguration", status);
  return status;
}

_Use_decl_annotations_
void EvtDeviceDestroy(WDFOBJECT object) {
  DeviceContext *ctx = GetDeviceContext(object);
  // The last client is gone by now; nothing else runs, so the lock is not needed.
  if (ctx->info != nullptr) setStreamingEnabled(ctx, false);
  freeSharedBuffers(ctx);
  PUCHAR infoAddress = reinterpret_cast<PUCHAR>(ctx->info);
  ctx->info = nullptr;
  freeSharedRegion(&ctx->infoMdl, &infoAddress);
  if (ctx->usb.interfacePairs != nullptr) {
    ExFreePoolWithTag(ctx->usb.interfacePairs, kVorfluxPoolTag);
    ctx->usb.interfacePairs = nullptr;
  }
}
