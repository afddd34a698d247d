// The process-wide table of registered wrappers, wrapper creation and deletion, and the status
// monitor thread's start and stop that follow the table's first and last entry.
#include "asio/device_wrapper.h"

#include <new>

#include "control/status_monitor.h"
#include "diagnostics/debug_log.h"

namespace {

constexpr int kMaxRegisteredWrappers = 512;
constexpr int kMonitorReadyPolls = 200;
constexpr DWORD kMonitorReadyPollMs = 10;
constexpr DWORD kMonitorEndWaitMs = 5000;

// All guarded by gTableLock. The count and the monitor thread id are also read without it.
CRITICAL_SECTION gTableLock;
DeviceInterfaceWrapper *gTable[kMaxRegisteredWrappers];
std::atomic<int> gTableCount{0};
HANDLE gMonitorThread = INVALID_HANDLE_VALUE;
std::atomic<DWORD> gMonitorThreadId{0};
DeviceInterfaceWrapper *gRetired = nullptr;

int tableIndexOf(DeviceInterfaceWrapper *wrapper) {
  int count = gTableCount.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i)
    if (gTable[i] == wrapper) return i;
  return -1;
}

void removeFromTable(int index) {
  int count = gTableCount.load(std::memory_order_relaxed);
  for (int i = index; i + 1 < count; ++i) gTable[i] = gTable[i + 1];
  gTable[count - 1] = nullptr;
  gTableCount.store(count - 1, std::memory_order_relaxed);
}

// Called with the table lock held, for the first registration without a monitor thread.
// The thread starts suspended: it ends as soon as the stored id is not its own, so the id must be
// stored before it first looks.
void startMonitorThread() {
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, uMonitorDriverStatusThreadProc, nullptr, CREATE_SUSPENDED, &threadId);
  if (thread == nullptr) {
    uDebugLogLine(1, "Failed to start status monitor thread, last error 0x%lx",
                  static_cast<unsigned long>(GetLastError()));
    return;
  }
  gMonitorThread = thread;
  gMonitorThreadId.store(threadId, std::memory_order_release);
  ResumeThread(thread);
}

void waitForMonitorReady() {
  for (int poll = 0; poll < kMonitorReadyPolls && !uIsMonitorReady(); ++poll) Sleep(kMonitorReadyPollMs);
}

// The registered wrapper keeps its memory and ioLock for holders of the pointer, but its device
// handle goes now: once closing it sends nothing, and a kept handle would stay a client of the
// driver for the life of the process. Called without the table lock (ioLock comes second).
void retireRegistered(DeviceInterfaceWrapper *wrapper) {
  EnterCriticalSection(&wrapper->ioLock);
  wrapper->asioInfo.store(nullptr);
  HANDLE handle = wrapper->deviceHandle.exchange(INVALID_HANDLE_VALUE);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  LeaveCriticalSection(&wrapper->ioLock);
}

}  // namespace

void uInitializeWrapperTableLock() { InitializeCriticalSection(&gTableLock); }

void uDeleteWrapperTableLock() {
  // The module unloads: no code that could still hold a retired wrapper is left to run, so they
  // go with it (a COM host unloads the DLL when it is idle and may load it again).
  while (gRetired != nullptr) {
    DeviceInterfaceWrapper *wrapper = gRetired;
    gRetired = wrapper->nextRetired;
    DeleteCriticalSection(&wrapper->ioLock);
    delete wrapper;
  }
  DeleteCriticalSection(&gTableLock);
}

int uGetDeviceInterfaceWrapperCount() { return gTableCount.load(std::memory_order_relaxed); }

DWORD uGetMonitorThreadId() { return gMonitorThreadId.load(std::memory_order_acquire); }

DeviceInterfaceWrapper *uCreateQuilAudioDeviceInterfaceWrapper(bool registerWrapper) {
  uDebugLogLine(1, "Creating device wrapper");
  EnterCriticalSection(&gTableLock);
  if (gTableCount.load(std::memory_order_relaxed) >= kMaxRegisteredWrappers) {
    LeaveCriticalSection(&gTableLock);
    return nullptr;
  }
  auto *wrapper = new (std::nothrow) DeviceInterfaceWrapper();  // zero-filled
  if (wrapper == nullptr) {
    LeaveCriticalSection(&gTableLock);
    return nullptr;
  }
  wrapper->deviceHandle.store(OpenUsbDevice(kQuilAudioDeviceClass, false));
  InitializeCriticalSection(&wrapper->ioLock);
  if (registerWrapper) {
    int count = gTableCount.load(std::memory_order_relaxed);
    gTable[count] = wrapper;
    gTableCount.store(count + 1, std::memory_order_relaxed);
    if (gMonitorThreadId.load(std::memory_order_relaxed) == 0) startMonitorThread();
  }
  LeaveCriticalSection(&gTableLock);
  if (registerWrapper) waitForMonitorReady();
  return wrapper;
}

DeviceInterfaceWrapper *uQuilAudioOpen() {
  uDebugLogLine(2, "uQuilAudioOpen()");
  return uCreateQuilAudioDeviceInterfaceWrapper(true);
}

void uDeleteDeviceInterfaceWrapper(DeviceInterfaceWrapper *wrapper) {
  uDebugLogLine(1, "Deleting device wrapper");
  EnterCriticalSection(&gTableLock);
  if (wrapper == nullptr) {
    LeaveCriticalSection(&gTableLock);
    return;
  }
  wrapper->isClosing.store(1);
  int index = tableIndexOf(wrapper);
  if (index < 0) {
    DeleteCriticalSection(&wrapper->ioLock);
    HANDLE handle = wrapper->deviceHandle.load();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    delete wrapper;
    LeaveCriticalSection(&gTableLock);
    return;
  }
  removeFromTable(index);
  wrapper->nextRetired = gRetired;
  gRetired = wrapper;
  HANDLE monitorThread = INVALID_HANDLE_VALUE;
  DWORD monitorThreadId = 0;
  if (gTableCount.load(std::memory_order_relaxed) == 0 && gMonitorThread != INVALID_HANDLE_VALUE) {
    monitorThread = gMonitorThread;
    monitorThreadId = gMonitorThreadId.load(std::memory_order_relaxed);
    gMonitorThread = INVALID_HANDLE_VALUE;
    gMonitorThreadId.store(0, std::memory_order_release);
  }
  LeaveCriticalSection(&gTableLock);
  retireRegistered(wrapper);
  if (monitorThread == INVALID_HANDLE_VALUE) return;
  // The monitor deleting the last wrapper itself ends on its own after this call.
  if (monitorThreadId != GetCurrentThreadId() && WaitForSingleObject(monitorThread, kMonitorEndWaitMs) != WAIT_OBJECT_0)
    uDebugLogLine(1, "Failed to wait for status monitor thread (0x%x) to close.",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(monitorThread)));
  CloseHandle(monitorThread);
}

void uForEachDeviceInterfaceWrapper(void (*visit)(DeviceInterfaceWrapper *wrapper, void *context), void *context) {
  EnterCriticalSection(&gTableLock);
  // A visit may delete wrappers (the lock is re-entrant); the index then already names the next.
  for (int i = 0; i < gTableCount.load(std::memory_order_relaxed);) {
    DeviceInterfaceWrapper *wrapper = gTable[i];
    visit(wrapper, context);
    if (i < gTableCount.load(std::memory_order_relaxed) && gTable[i] == wrapper) ++i;
  }
  LeaveCriticalSection(&gTableLock);
}
