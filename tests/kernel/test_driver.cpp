// The test driver: written as a framework driver, against the stand-in's headers only.
#include "test_driver.h"

#include <chrono>
#include <thread>

namespace {

struct DeviceContext {
  WDFDEVICE device;
  WDFQUEUE queue;
  WDFTIMER timer;
  WDFSPINLOCK lock;
  PMDL regionMdl;
  PUCHAR region;
  KEVENT gate;
  PVOID scratch;
  UCHAR padding[200];
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DeviceContext, GetDeviceContext)

struct FileContext {
  ULONG64 regionView;
  PKEVENT event;
  UCHAR padding[64];
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FileContext, GetFileContext)

struct WorkItemContext {
  DeviceContext *device;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(WorkItemContext, GetWorkItemContext)

bool allZero(const void *memory, size_t size) {
  auto *bytes = static_cast<const UCHAR *>(memory);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

EVT_WDF_DRIVER_DEVICE_ADD EvtDeviceAdd;
EVT_WDF_DEVICE_D0_ENTRY EvtD0Entry;
EVT_WDF_DEVICE_D0_EXIT EvtD0Exit;
EVT_WDF_OBJECT_CONTEXT_DESTROY EvtDeviceDestroy;
EVT_WDF_DEVICE_FILE_CREATE EvtFileCreate;
EVT_WDF_FILE_CLEANUP EvtFileCleanup;
EVT_WDF_IO_IN_CALLER_CONTEXT EvtInCallerContext;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtDeviceControl;
EVT_WDF_TIMER EvtTimer;
EVT_WDF_WORKITEM EvtWork;

NTSTATUS EvtD0Entry(WDFDEVICE, WDF_POWER_DEVICE_STATE) {
  testDriverState().d0Entries++;
  return STATUS_SUCCESS;
}

NTSTATUS EvtD0Exit(WDFDEVICE, WDF_POWER_DEVICE_STATE) {
  testDriverState().d0Exits++;
  return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT DeviceInit) {
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
  pnp.EvtDeviceD0Entry = EvtD0Entry;
  pnp.EvtDeviceD0Exit = EvtD0Exit;
  WdfDeviceInitSetPnpPowerEventCallbacks(DeviceInit, &pnp);
  WdfDeviceInitSetIoInCallerContextCallback(DeviceInit, EvtInCallerContext);

  WDF_FILEOBJECT_CONFIG fileConfig;
  WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, EvtFileCreate, nullptr, EvtFileCleanup);
  fileConfig.FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
  WDF_OBJECT_ATTRIBUTES fileAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FileContext);
  WdfDeviceInitSetFileObjectConfig(DeviceInit, &fileConfig, &fileAttributes);
  WdfDeviceInitSetIoType(DeviceInit, WdfDeviceIoDirect);

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, DeviceContext);
  attributes.ExecutionLevel = WdfExecutionLevelDispatch;
  attributes.SynchronizationScope = WdfSynchronizationScopeNone;
  attributes.EvtDestroyCallback = EvtDeviceDestroy;
  WDFDEVICE device;
  NTSTATUS status = WdfDeviceCreate(&DeviceInit, &attributes, &device);
  if (!NT_SUCCESS(status)) return status;

  DeviceContext *context = GetDeviceContext(device);
  testDriverState().deviceContextWasZero = context && allZero(context, sizeof(*context));
  context->device = device;
  KeInitializeEvent(&context->gate, NotificationEvent, FALSE);

  WDF_IO_QUEUE_CONFIG queueConfig;
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queueConfig, WdfIoQueueDispatchParallel);
  queueConfig.EvtIoDeviceControl = EvtDeviceControl;
  WDF_OBJECT_ATTRIBUTES queueAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&queueAttributes);
  if (testDriverState().passiveQueue) queueAttributes.ExecutionLevel = WdfExecutionLevelPassive;
  status = WdfIoQueueCreate(device, &queueConfig, &queueAttributes, &context->queue);
  if (!NT_SUCCESS(status)) return status;
  status = WdfDeviceCreateDeviceInterface(device, &kTestInterfaceGuid, nullptr);
  if (!NT_SUCCESS(status)) return status;

  WDF_TIMER_CONFIG timerConfig;
  WDF_TIMER_CONFIG_INIT(&timerConfig, EvtTimer);
  timerConfig.AutomaticSerialization = FALSE;
  WDF_OBJECT_ATTRIBUTES timerAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&timerAttributes);
  timerAttributes.ParentObject = device;
  status = WdfTimerCreate(&timerConfig, &timerAttributes, &context->timer);
  if (!NT_SUCCESS(status)) return status;

  WDF_OBJECT_ATTRIBUTES lockAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&lockAttributes);
  lockAttributes.ParentObject = device;
  status = WdfSpinLockCreate(&lockAttributes, &context->lock);
  if (!NT_SUCCESS(status)) return status;

  context->scratch = ExAllocatePoolWithTag(NonPagedPool, 256, kTestPoolTag);
  if (!context->scratch) return STATUS_INSUFFICIENT_RESOURCES;

  PHYSICAL_ADDRESS low, high, skip;
  low.QuadPart = 0;
  high.QuadPart = 0xFFFFFFFF;
  skip.QuadPart = 0;
  context->regionMdl = MmAllocatePagesForMdl(low, high, skip, kTestRegionBytes);
  if (!context->regionMdl) return STATUS_INSUFFICIENT_RESOURCES;
  if (MmGetMdlByteCount(context->regionMdl) < kTestRegionBytes) return STATUS_INSUFFICIENT_RESOURCES;
  context->region = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(context->regionMdl, NormalPagePriority));
  if (!context->region) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(context->region, kTestRegionBytes);
  uint32_t pattern = kTestRegionPattern;
  RtlCopyMemory(context->region, &pattern, sizeof(pattern));

  WDF_DEVICE_PNP_CAPABILITIES caps;
  WDF_DEVICE_PNP_CAPABILITIES_INIT(&caps);
  caps.SurpriseRemovalOK = WdfTrue;
  WdfDeviceSetPnpCapabilities(device, &caps);
  return STATUS_SUCCESS;
}

// Frees what the device owns; runs also for a device whose add failed half way.
VOID EvtDeviceDestroy(WDFOBJECT Object) {
  DeviceContext *context = GetDeviceContext(Object);
  if (context->regionMdl) {
    if (context->region) MmUnmapLockedPages(context->region, context->regionMdl);
    MmFreePagesFromMdl(context->regionMdl);
    ExFreePool(context->regionMdl);
  }
  if (context->scratch) ExFreePoolWithTag(context->scratch, kTestPoolTag);
  testDriverState().destroyed++;
}

VOID EvtFileCreate(WDFDEVICE, WDFREQUEST Request, WDFFILEOBJECT FileObject) {
  FileContext *file = GetFileContext(FileObject);
  testDriverState().fileContextWasZero = file && allZero(file, sizeof(*file));
  WdfRequestComplete(Request, STATUS_SUCCESS);
}

VOID EvtFileCleanup(WDFFILEOBJECT FileObject) {
  FileContext *file = GetFileContext(FileObject);
  DeviceContext *context = GetDeviceContext(WdfFileObjectGetDevice(FileObject));
  if (file->regionView) {
    MmUnmapLockedPages(reinterpret_cast<PVOID>(file->regionView), context->regionMdl);
    file->regionView = 0;
  }
  if (file->event) {
    ObDereferenceObject(file->event);
    file->event = nullptr;
  }
}

VOID EvtInCallerContext(WDFDEVICE Device, WDFREQUEST Request) {
  WDF_REQUEST_PARAMETERS parameters;
  WDF_REQUEST_PARAMETERS_INIT(&parameters);
  WdfRequestGetParameters(Request, &parameters);
  ULONG code = parameters.Parameters.DeviceIoControl.IoControlCode;
  if (code == kTestMapRegion || code == kTestThreadPriority || code == kTestReferenceEvent) {
    testDriverState().inCallerContextCalls++;
    EvtDeviceControl(GetDeviceContext(Device)->queue, Request, parameters.Parameters.DeviceIoControl.OutputBufferLength,
                     parameters.Parameters.DeviceIoControl.InputBufferLength, code);
    return;
  }
  NTSTATUS status = WdfDeviceEnqueueRequest(Device, Request);
  if (!NT_SUCCESS(status)) WdfRequestComplete(Request, status);
}

void noteInside(std::atomic<int> &inside, std::atomic<int> &most) {
  int now = ++inside;
  int seen = most.load();
  while (now > seen && !most.compare_exchange_weak(seen, now)) {
  }
}

VOID EvtDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t, size_t, ULONG IoControlCode) {
  WDFDEVICE device = WdfIoQueueGetDevice(Queue);
  DeviceContext *context = GetDeviceContext(device);
  FileContext *file = GetFileContext(WdfRequestGetFileObject(Request));
  if (IoControlCode != kTestMapRegion && IoControlCode != kTestThreadPriority && IoControlCode != kTestReferenceEvent) {
    testDriverState().queuedCalls++;
    testDriverState().queuedSawQueue = WdfRequestGetIoQueue(Request) == Queue;
    testDriverState().queuedIrql = KeGetCurrentIrql();
  }
  PVOID in = nullptr, out = nullptr;
  NTSTATUS status;
  switch (IoControlCode) {
    case kTestMapRegion: {
      status = WdfRequestRetrieveOutputBuffer(Request, 8, &out, nullptr);
      if (!NT_SUCCESS(status)) break;
      if (!file->regionView) {
        PVOID view = MmMapLockedPagesSpecifyCache(context->regionMdl, UserMode, MmCached, nullptr, FALSE,
                                                  NormalPagePriority);
        if (!view) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        file->regionView = reinterpret_cast<ULONG64>(view);
      }
      *static_cast<ULONG64 *>(out) = file->regionView;
      WdfRequestCompleteWithInformation(Request, STATUS_SUCCESS, 8);
      return;
    }
    case kTestEcho: {
      status = WdfRequestRetrieveInputBuffer(Request, 4, &in, nullptr);
      if (!NT_SUCCESS(status)) break;
      ULONG value = *static_cast<ULONG *>(in);
      status = WdfRequestRetrieveOutputBuffer(Request, 4, &out, nullptr);
      if (!NT_SUCCESS(status)) break;
      *static_cast<ULONG *>(out) = value + 1;
      WdfRequestCompleteWithInformation(Request, STATUS_SUCCESS, 4);
      return;
    }
    case kTestThreadPriority: {
      status = WdfRequestRetrieveOutputBuffer(Request, 8, &out, nullptr);
      if (!NT_SUCCESS(status)) break;
      PKTHREAD thread = KeGetCurrentThread();
      auto *words = static_cast<ULONG *>(out);
      words[0] = static_cast<ULONG>(KeQueryPriorityThread(thread));
      words[1] = reinterpret_cast<PUCHAR>(thread)[0xC3];
      WdfRequestCompleteWithInformation(Request, STATUS_SUCCESS, 8);
      return;
    }
    case kTestWaitAtGate: {
      noteInside(testDriverState().insideGate, testDriverState().mostInsideGate);
      KeWaitForSingleObject(&context->gate, Executive, KernelMode, FALSE, nullptr);
      testDriverState().insideGate--;
      status = STATUS_SUCCESS;
      break;
    }
    case kTestOpenGate:
      KeSetEvent(&context->gate, IO_NO_INCREMENT, FALSE);
      status = STATUS_SUCCESS;
      break;
    case kTestStartTimer: {
      status = WdfRequestRetrieveInputBuffer(Request, 4, &in, nullptr);
      if (!NT_SUCCESS(status)) break;
      WdfTimerStart(context->timer, WDF_REL_TIMEOUT_IN_MS(*static_cast<ULONG *>(in)));
      break;
    }
    case kTestQueueWork: {
      status = WdfRequestRetrieveInputBuffer(Request, 4, &in, nullptr);
      if (!NT_SUCCESS(status)) break;
      ULONG count = *static_cast<ULONG *>(in);
      for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
        WDF_WORKITEM_CONFIG config;
        WDF_WORKITEM_CONFIG_INIT(&config, EvtWork);
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, WorkItemContext);
        attributes.ParentObject = device;
        WDFWORKITEM item;
        status = WdfWorkItemCreate(&config, &attributes, &item);
        if (NT_SUCCESS(status)) {
          GetWorkItemContext(item)->device = context;
          WdfWorkItemEnqueue(item);
        }
      }
      break;
    }
    case kTestCompleteTwice:
      WdfRequestComplete(Request, STATUS_SUCCESS);
      status = STATUS_UNSUCCESSFUL;
      break;
    case kTestReferenceEvent: {
      status = WdfRequestRetrieveInputBuffer(Request, 8, &in, nullptr);
      if (!NT_SUCCESS(status)) break;
      HANDLE handle = reinterpret_cast<HANDLE>(*static_cast<ULONG64 *>(in));
      PVOID object = nullptr;
      status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, *ExEventObjectType, UserMode, &object, nullptr);
      if (NT_SUCCESS(status)) {
        if (file->event) ObDereferenceObject(file->event);
        file->event = static_cast<PKEVENT>(object);
      }
      break;
    }
    case kTestSignalEvent:
      status = file->event ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
      if (file->event) KeSetEvent(file->event, 8, FALSE);
      break;
    case kTestReadRegion: {
      status = WdfRequestRetrieveOutputBuffer(Request, 4, &out, nullptr);
      if (!NT_SUCCESS(status)) break;
      WdfSpinLockAcquire(context->lock);
      RtlCopyMemory(out, context->region, 4);
      WdfSpinLockRelease(context->lock);
      WdfRequestCompleteWithInformation(Request, STATUS_SUCCESS, 4);
      return;
    }
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  WdfRequestCompleteWithInformation(Request, status, 0);
}

VOID EvtTimer(WDFTIMER) {
  testDriverState().timerFired++;
  testDriverState().timerFiredAt = KeQueryInterruptTime();
}

VOID EvtWork(WDFWORKITEM WorkItem) {
  TestDriverState &state = testDriverState();
  noteInside(state.workRunning, state.mostWorkRunning);
  WDFOBJECT parent = WdfWorkItemGetParentObject(WorkItem);
  if (parent != GetWorkItemContext(WorkItem)->device->device) state.workParentWasDevice = false;
  // Gives another worker the chance to overlap, were the items not serialized.
  std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  state.workRunning--;
  state.workDone++;
  WdfObjectDelete(WorkItem);
}

}  // namespace

TestDriverState &testDriverState() {
  static TestDriverState state;
  return state;
}

void resetTestDriverState() {
  TestDriverState &s = testDriverState();
  s.deviceContextWasZero = false;
  s.fileContextWasZero = false;
  s.inCallerContextCalls = 0;
  s.queuedCalls = 0;
  s.queuedSawQueue = false;
  s.passiveQueue = true;
  s.queuedIrql = -1;
  s.insideGate = 0;
  s.mostInsideGate = 0;
  s.timerFired = 0;
  s.timerFiredAt = 0;
  s.workRunning = 0;
  s.mostWorkRunning = 0;
  s.workDone = 0;
  s.workParentWasDevice = true;
  s.destroyed = 0;
  s.d0Entries = 0;
  s.d0Exits = 0;
}

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDeviceAdd);
  config.DriverPoolTag = kTestPoolTag;
  return WdfDriverCreate(DriverObject, RegistryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
}
