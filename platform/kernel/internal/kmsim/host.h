// The framework side that a kernel host drives: load a driver, attach devices and walk them
// through plug and play and power, and serve clients (one file object per open handle) with
// synchronous I/O controls. Calls for a client run with the client's CallerContext current
// (ScopedCallerContext), so caller's-context handlers act on that client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wdf.h"

namespace kmsim {

class Driver;
class Device;
class FileObject;

// What sits below the driver on the bus (the USB stand-in's device). The kernel stand-in keeps
// it with the device; the bus stand-in finds it again with busDevice(WDFDEVICE).
class BusDevice {
 public:
  virtual ~BusDevice() = default;
  // The device's default I/O target (WdfDeviceGetIoTarget): requests the driver sends down.
  // Called once, when the device is created; the target should have the device as parent.
  virtual NTSTATUS createDefaultIoTarget(WDFDEVICE device, WDFIOTARGET *target) = 0;
};

// ---- drivers and devices -----------------------------------------------------------------
// Calls DriverEntry with a fresh driver object. serviceName names the driver in the registry path.
NTSTATUS loadDriver(PDRIVER_INITIALIZE driverEntry, const std::string &serviceName, Driver **driver);
// Deletes the driver object (and what it still owns). Devices must be gone (a bug otherwise).
void unloadDriver(Driver *driver);

// Builds a device through the driver's EvtDriverDeviceAdd. instanceId names it in interface
// paths (e.g. "USB\\VID_1234&PID_5678\\0001").
NTSTATUS addDevice(Driver *driver, std::shared_ptr<BusDevice> bus, const std::string &instanceId,
                   Device **device);
WDFDEVICE deviceHandle(Device *device);
BusDevice *busDevice(WDFDEVICE device);

// Single transitions, in the order plug and play uses them.
NTSTATUS prepareHardware(Device *device);
NTSTATUS d0Entry(Device *device, WDF_POWER_DEVICE_STATE previousState);
NTSTATUS d0Exit(Device *device, WDF_POWER_DEVICE_STATE targetState);
NTSTATUS releaseHardware(Device *device);
// prepareHardware then d0Entry(WdfPowerDeviceD3Final); interfaces are enabled on success.
NTSTATUS startDevice(Device *device);
// Sleep (d0Exit(WdfPowerDeviceD3)) and wake (d0Entry(WdfPowerDeviceD3)). While asleep, requests
// for power-managed queues wait.
NTSTATUS sleepDevice(Device *device);
NTSTATUS wakeDevice(Device *device);
// Plug and play asks before it stops (resource rebalance) or removes (disable) a device: the
// driver's EvtDeviceQueryStop / EvtDeviceQueryRemove, STATUS_SUCCESS when it has none. A failure
// is a veto: the device stays as it is.
NTSTATUS queryStopDevice(Device *device);
NTSTATUS queryRemoveDevice(Device *device);
// A stop after an agreed query: d0Exit to D3Final if powered, releaseHardware if prepared. The
// device object, its interfaces and open handles stay; startDevice brings the device back.
NTSTATUS stopDevice(Device *device);
// The device is gone from the bus: interfaces disabled, EvtDeviceSurpriseRemoval, d0Exit to
// D3Final if powered, releaseHardware if prepared; new opens fail with STATUS_NO_SUCH_DEVICE;
// open handles keep working until closed. The device object is deleted when its last handle goes.
void surpriseRemove(Device *device);
// An orderly removal: as surpriseRemove without the surprise callback.
void removeDevice(Device *device);
// The device object is deleted (cleanup and destroy callbacks) when its last file object goes,
// at once if none is open. The Device pointer must not be used after that.
void destroyWhenLastHandleGone(Device *device);
size_t liveDeviceCount();
// Requests held by the device's power-managed queues until it returns to D0.
size_t requestsWaitingForPower(Device *device);

struct DeviceInterface {
  GUID interfaceClass;
  std::string symbolicLink;  // "\\?\\<instance id with # for \\>#{guid}"
  Device *device;
  bool enabled;
};
// Registered interfaces, optionally of one class only.
std::vector<DeviceInterface> deviceInterfaces(const GUID *interfaceClass = nullptr);
// The device behind an enabled interface's symbolic link, or null.
Device *deviceForInterface(const std::string &symbolicLink);

// ---- clients -------------------------------------------------------------------------------
// Opens a file object (EvtDeviceFileCreate) for the current caller.
NTSTATUS openFile(Device *device, FileObject **file);
// Sends one I/O control and waits for its completion (requests the driver queues complete before
// this returns). Buffered: the output receives the request's information bytes.
NTSTATUS deviceIoControl(FileObject *file, ULONG ioControlCode, const void *input, ULONG inputLength,
                         void *output, ULONG outputLength, ULONG *bytesReturned);
// The client's handle is closed (EvtFileCleanup, then EvtFileClose) for the current caller. The
// file object goes when its last request has completed.
void cleanupFile(FileObject *file);
WDFFILEOBJECT fileObjectHandle(FileObject *file);

// ---- system threads ------------------------------------------------------------------------
// Waits until no work item is queued or running.
void drainWorkItems();

}  // namespace kmsim
