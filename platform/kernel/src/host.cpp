// What a kernel host drives: adding devices, plug and play and power transitions, and clients
// (file objects and synchronous I/O controls).
#include <algorithm>
#include <cstring>

#include "framework.h"
#include "irql.h"
#include "kmsim/bugcheck.h"
#include "wdf.h"

namespace kmsim {
namespace {

// Drives a device object through its life as the host sees it. addDevice runs the driver's add
// callback, and startDevice prepares the hardware, enters D0 and enables interfaces. sleepDevice
// and wakeDevice leave and re-enter D0, and stopDevice, surpriseRemove and removeDevice undo
// start. Clients reach the device through openFile, deviceIoControl and cleanupFile, and the first
// two block until the driver completes their request. The state flags and the openFiles and
// activeRequests counters are touched only under stateMutex, and in this file driver callbacks run
// with it released. Deletion is deferred: whichever of removal, cleanupFile or a request's end
// leaves no open file and no active request deletes the object.
void resumeQueues(Device &device) {
  std::vector<Queue *> queues = device.queues;
  for (Queue *queue : queues) queue->resume();
}

// Deletes the device object once it is marked for it and no handle or request is left.
void destroyIfIdle(Device &device) {
  {
    // Setting destroyed under the lock lets only one caller reach the deletion below, even when
    // the last cleanup and the last request end at the same time.
    std::lock_guard<std::mutex> lock(device.stateMutex);
    if (!device.destroyPending || device.destroyed || device.openFiles != 0 || device.activeRequests != 0) return;
    device.destroyed = true;
  }
  // Interfaces are dropped before the object goes, so deviceForInterface can no longer return its
  // pointer.
  forgetInterfaces(device);
  device.deleteObject();
}

void beginRequest(Device &device) {
  std::lock_guard<std::mutex> lock(device.stateMutex);
  // Counted while a client request is with the driver, so destroyIfIdle keeps the device alive
  // until the driver has completed it.
  ++device.activeRequests;
}

void endRequest(Device &device) {
  {
    std::lock_guard<std::mutex> lock(device.stateMutex);
    --device.activeRequests;
  }
  // A removal that arrived while this request ran finishes here if this was the last request.
  destroyIfIdle(device);
}

void takeDown(Device &device, bool surprise) {
  {
    std::lock_guard<std::mutex> lock(device.stateMutex);
    // gone makes teardown run once: a surprise removal followed by the normal remove does the work
    // only the first time.
    if (device.gone) return;
    device.gone = true;
  }
  // Disabled first, so no client finds the device through its symbolic link while it is being torn
  // down.
  setInterfacesEnabled(device, false);
  WDFDEVICE handle = device.handleAs<WDFDEVICE>();
  if (surprise && device.init.pnpPower.EvtDeviceSurpriseRemoval) device.init.pnpPower.EvtDeviceSurpriseRemoval(handle);
  // Snapshot taken under the lock; D0 exit and hardware release run only for the steps that
  // actually happened, in reverse of startDevice.
  bool inD0, prepared;
  {
    std::lock_guard<std::mutex> lock(device.stateMutex);
    inD0 = device.inD0;
    prepared = device.prepared;
  }
  if (inD0) d0Exit(&device, WdfPowerDeviceD3Final);
  if (prepared) releaseHardware(&device);
  // Requests held while the device slept now reach the driver, which answers for a gone device.
  resumeQueues(device);
  destroyWhenLastHandleGone(&device);
}

}  // namespace

NTSTATUS addDevice(Driver *driver, std::shared_ptr<BusDevice> bus, const std::string &instanceId, Device **device) {
  *device = nullptr;
  // Without an add callback the driver cannot create a device.
  if (!driver || !driver->config.EvtDriverDeviceAdd) return STATUS_INVALID_DEVICE_REQUEST;
  WDFDEVICE_INIT init;
  init.driver = driver;
  init.bus = std::move(bus);
  init.instanceId = instanceId;
  // The driver is expected to create its device from init; the result is read from
  // init.createdDevice afterwards.
  NTSTATUS status = driver->config.EvtDriverDeviceAdd(driver->handleAs<WDFDRIVER>(), &init);
  Device *created = init.createdDevice;
  // Success without a created device still counts as failure, so *device is only ever set to a
  // real object.
  if (NT_SUCCESS(status) && !created) status = STATUS_INVALID_DEVICE_STATE;
  if (!NT_SUCCESS(status)) {
    // A device the driver created before failing goes again.
    if (created) {
      forgetInterfaces(*created);
      created->deleteObject();
    }
    return status;
  }
  *device = created;
  return STATUS_SUCCESS;
}

WDFDEVICE deviceHandle(Device *device) { return device ? device->handleAs<WDFDEVICE>() : nullptr; }

BusDevice *busDevice(WDFDEVICE handle) {
  auto *device = Object::fromHandleAs<Device>(handle);
  return device ? device->bus.get() : nullptr;
}

NTSTATUS prepareHardware(Device *device) {
  {
    std::lock_guard<std::mutex> lock(device->stateMutex);
    if (device->prepared) return STATUS_SUCCESS;
  }
  NTSTATUS status = STATUS_SUCCESS;
  // Resource lists are passed as null, and prepared is set only on success, so a failed prepare
  // can be retried and a repeated one is skipped.
  if (auto callback = device->init.pnpPower.EvtDevicePrepareHardware)
    status = callback(device->handleAs<WDFDEVICE>(), nullptr, nullptr);
  if (NT_SUCCESS(status)) {
    std::lock_guard<std::mutex> lock(device->stateMutex);
    device->prepared = true;
  }
  return status;
}

NTSTATUS releaseHardware(Device *device) {
  NTSTATUS status = STATUS_SUCCESS;
  if (auto callback = device->init.pnpPower.EvtDeviceReleaseHardware) status = callback(device->handleAs<WDFDEVICE>(), nullptr);
  std::lock_guard<std::mutex> lock(device->stateMutex);
  // Cleared even when the callback fails, so a later start prepares the hardware again.
  device->prepared = false;
  return status;
}

NTSTATUS d0Entry(Device *device, WDF_POWER_DEVICE_STATE previousState) {
  WDFDEVICE handle = device->handleAs<WDFDEVICE>();
  NTSTATUS status = STATUS_SUCCESS;
  if (auto callback = device->init.pnpPower.EvtDeviceD0Entry) status = callback(handle, previousState);
  if (NT_SUCCESS(status)) {
    // Runs only when D0Entry succeeded; either failure returns with inD0 unchanged and the queues
    // not resumed.
    if (auto callback = device->init.pnpPower.EvtDeviceD0EntryPostInterruptsEnabled)
      status = callback(handle, previousState);
  }
  if (!NT_SUCCESS(status)) return status;
  {
    std::lock_guard<std::mutex> lock(device->stateMutex);
    device->inD0 = true;
  }
  resumeQueues(*device);
  return STATUS_SUCCESS;
}

NTSTATUS d0Exit(Device *device, WDF_POWER_DEVICE_STATE targetState) {
  WDFDEVICE handle = device->handleAs<WDFDEVICE>();
  {
    std::lock_guard<std::mutex> lock(device->stateMutex);
    // Cleared before the callbacks, so the device counts as out of D0 even if they fail.
    device->inD0 = false;
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (auto callback = device->init.pnpPower.EvtDeviceD0ExitPreInterruptsDisabled) status = callback(handle, targetState);
  if (auto callback = device->init.pnpPower.EvtDeviceD0Exit) {
    // Both callbacks always run and the first failure wins: pre-interrupts callback fails with X
    // and D0Exit succeeds gives X.
    NTSTATUS exitStatus = callback(handle, targetState);
    if (NT_SUCCESS(status)) status = exitStatus;
  }
  return status;
}

NTSTATUS startDevice(Device *device) {
  NTSTATUS status = prepareHardware(device);
  if (!NT_SUCCESS(status)) return status;
  // Start counts as coming from D3Final, the same state stopDevice and takeDown leave to.
  status = d0Entry(device, WdfPowerDeviceD3Final);
  if (!NT_SUCCESS(status)) {
    // A failed D0 entry undoes the prepare, leaving the device neither prepared nor in D0.
    releaseHardware(device);
    return status;
  }
  setInterfacesEnabled(*device, true);
  return STATUS_SUCCESS;
}

NTSTATUS queryStopDevice(Device *device) {
  auto callback = device->init.pnpPower.EvtDeviceQueryStop;
  // Without a query callback the stop is allowed.
  return callback ? callback(device->handleAs<WDFDEVICE>()) : STATUS_SUCCESS;
}

NTSTATUS queryRemoveDevice(Device *device) {
  auto callback = device->init.pnpPower.EvtDeviceQueryRemove;
  return callback ? callback(device->handleAs<WDFDEVICE>()) : STATUS_SUCCESS;
}

NTSTATUS stopDevice(Device *device) {
  bool inD0, prepared;
  {
    std::lock_guard<std::mutex> lock(device->stateMutex);
    inD0 = device->inD0;
    prepared = device->prepared;
  }
  // Each step is skipped if it never happened; a D0 exit error is returned in preference to a
  // release error.
  NTSTATUS status = inD0 ? d0Exit(device, WdfPowerDeviceD3Final) : STATUS_SUCCESS;
  NTSTATUS released = prepared ? releaseHardware(device) : STATUS_SUCCESS;
  return NT_SUCCESS(status) ? released : status;
}

// Sleep and wake use D3 rather than D3Final, so the driver sees a power-down apart from a stop.
NTSTATUS sleepDevice(Device *device) { return d0Exit(device, WdfPowerDeviceD3); }
NTSTATUS wakeDevice(Device *device) { return d0Entry(device, WdfPowerDeviceD3); }

void surpriseRemove(Device *device) { takeDown(*device, true); }
void removeDevice(Device *device) { takeDown(*device, false); }

void destroyWhenLastHandleGone(Device *device) {
  {
    std::lock_guard<std::mutex> lock(device->stateMutex);
    // Marked first so openFile rejects new handles from now on.
    device->destroyPending = true;
  }
  destroyIfIdle(*device);
}

NTSTATUS openFile(Device *device, FileObject **file) {
  *file = nullptr;
  {
    std::lock_guard<std::mutex> lock(device->stateMutex);
    // Counted before the file object exists, so a removal racing this open cannot delete the
    // device under it.
    if (device->gone || device->destroyPending) return STATUS_NO_SUCH_DEVICE;
    ++device->openFiles;
  }
  const WDF_OBJECT_ATTRIBUTES *attributes = device->init.hasFileAttributes ? &device->init.fileAttributes : nullptr;
  FileObject *created;
  NTSTATUS status = createObject(attributes, device, &created);
  if (NT_SUCCESS(status)) {
    created->owner = device;
    // The create request is presented to the driver's file create callback and waited on until the
    // driver completes it.
    auto *request = new Request(Request::Origin::Client);
    status = attachRootObject(request, nullptr);
    if (NT_SUCCESS(status)) {
      request->parameters.Type = WdfRequestTypeCreate;
      request->file = created;
      created->reference();
      beginRequest(*device);
      if (auto callback = device->init.hasFileConfig ? device->init.fileConfig.EvtDeviceFileCreate : nullptr) {
        callback(device->handleAs<WDFDEVICE>(), request->handleAs<WDFREQUEST>(), created->handleAs<WDFFILEOBJECT>());
      } else {
        // Without a file create callback the open simply succeeds.
        request->complete(STATUS_SUCCESS, 0);
      }
      request->waitCompleted();
      status = request->status;
      request->deleteObject();
      endRequest(*device);
    }
    // A failed create leaves no file object behind.
    if (!NT_SUCCESS(status)) created->deleteObject();
  }
  if (!NT_SUCCESS(status)) {
    {
      std::lock_guard<std::mutex> lock(device->stateMutex);
      // The count taken at the top is given back, and a removal waiting on it may finish now.
      --device->openFiles;
    }
    destroyIfIdle(*device);
    return status;
  }
  *file = created;
  return STATUS_SUCCESS;
}

NTSTATUS deviceIoControl(FileObject *file, ULONG ioControlCode, const void *input, ULONG inputLength, void *output,
                         ULONG outputLength, ULONG *bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  // A cleaned-up file accepts no further I/O.
  if (!file || file->cleanedUp) return STATUS_INVALID_HANDLE;
  // A nonzero length with a null buffer is rejected; a zero length with a null buffer is accepted.
  if ((inputLength && !input) || (outputLength && !output)) return STATUS_INVALID_PARAMETER;
  Device &device = *file->owner;
  auto *request = new Request(Request::Origin::Client);
  NTSTATUS status = attachRootObject(request, nullptr);
  if (!NT_SUCCESS(status)) return status;
  request->file = file;
  file->reference();
  WDF_REQUEST_PARAMETERS &p = request->parameters;
  p.Type = WdfRequestTypeDeviceControl;
  p.Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  p.Parameters.DeviceIoControl.InputBufferLength = inputLength;
  p.Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  // The transfer method in the control code picks how buffers reach the driver.
  ULONG method = METHOD_FROM_CTL_CODE(ioControlCode);
  if (method == METHOD_BUFFERED) {
    // One system buffer for both directions, as the I/O manager does it.
    size_t size = std::max<size_t>(std::max(inputLength, outputLength), 1);
    // Zero-filled and at least one byte, so both lengths zero still give a valid pointer. Example:
    // input 8, output 16 gives a 16-byte buffer whose first 8 bytes are the input.
    request->systemBuffer.reset(new unsigned char[size]());
    if (inputLength) std::memcpy(request->systemBuffer.get(), input, inputLength);
    request->inputBuffer = request->outputBuffer = request->systemBuffer.get();
  } else if (method != METHOD_NEITHER) {
    request->systemBuffer.reset(new unsigned char[std::max<size_t>(inputLength, 1)]());
    if (inputLength) std::memcpy(request->systemBuffer.get(), input, inputLength);
    request->inputBuffer = request->systemBuffer.get();
    // The output buffer starts as a copy of the caller's output, so bytes the driver does not
    // write come back unchanged.
    request->separateOutput.reset(new unsigned char[std::max<size_t>(outputLength, 1)]());
    if (outputLength) std::memcpy(request->separateOutput.get(), output, outputLength);
    request->outputBuffer = request->separateOutput.get();
  } else {
    // The driver gets the caller's input pointer as is, and no copy is made in either direction.
    p.Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void *>(input);
  }
  request->inputLength = inputLength;
  request->outputLength = outputLength;

  beginRequest(device);
  // An in-caller-context callback takes the request ahead of any queue; with neither it nor a
  // default queue the request fails at once.
  if (device.init.inCallerContext) {
    request->presentedInCallerContext = true;
    device.init.inCallerContext(device.handleAs<WDFDEVICE>(), request->handleAs<WDFREQUEST>());
  } else if (device.defaultQueue) {
    request->enqueued = true;
    device.defaultQueue->present(*request);
  } else {
    WdfRequestComplete(request->handleAs<WDFREQUEST>(), STATUS_INVALID_DEVICE_REQUEST);
  }
  request->waitCompleted();
  status = request->status;
  size_t information = request->information;
  // Example: output 16 completed with information 20 is reported and clamped to 16. Neither-method
  // requests skip this since nothing is copied back.
  if (information > outputLength && method != METHOD_NEITHER) {
    reportBug("a request was completed with more information bytes than its output buffer holds");
    information = outputLength;
  }
  // Buffered copies back only the information bytes; direct methods copy back the whole output
  // buffer.
  if (method == METHOD_BUFFERED && information) {
    std::memcpy(output, request->systemBuffer.get(), information);
  } else if ((method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) && outputLength) {
    std::memcpy(output, request->separateOutput.get(), outputLength);
  }
  if (bytesReturned) *bytesReturned = static_cast<ULONG>(information);
  request->deleteObject();
  endRequest(device);
  return status;
}

void cleanupFile(FileObject *file) {
  if (!file || file->cleanedUp) return;
  // Set first so a second cleanup and later deviceIoControl calls on this file are rejected.
  file->cleanedUp = true;
  Device &device = *file->owner;
  WDFFILEOBJECT handle = file->handleAs<WDFFILEOBJECT>();
  if (device.init.hasFileConfig) {
    // Cleanup runs before close, and both only when the driver supplied a file configuration.
    if (device.init.fileConfig.EvtFileCleanup) device.init.fileConfig.EvtFileCleanup(handle);
    if (device.init.fileConfig.EvtFileClose) device.init.fileConfig.EvtFileClose(handle);
  }
  file->deleteObject();
  {
    std::lock_guard<std::mutex> lock(device.stateMutex);
    --device.openFiles;
  }
  // Closing the last handle may finish a pending removal.
  destroyIfIdle(device);
}

size_t requestsWaitingForPower(Device *device) {
  size_t held = 0;
  // Counts requests the queues hold back, which resumeQueues releases on D0 entry or removal.
  for (Queue *queue : device->queues) held += queue->heldCount();
  return held;
}

WDFFILEOBJECT fileObjectHandle(FileObject *file) { return file ? file->handleAs<WDFFILEOBJECT>() : nullptr; }

}  // namespace kmsim
