// CreateFileA and DeviceIoControl on device interface paths. A device file is a handle-table
// object owning one client of the driver; closing its last reference ends that client.
#include "remote_device_file.h"

#include "ioapiset.h"
#include "win32sim/device_rendezvous.h"
#include "win32sim/handles.h"
#include "winbase.h"

#include <mutex>

namespace win32sim {

namespace {

class DeviceFile : public KernelObject {
 public:
  explicit DeviceFile(std::unique_ptr<DeviceFileEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

  // Requests of several threads on one handle run one after the other: the client side of a
  // connection holds one conversation at a time.
  uint32_t control(uint32_t code, const void *in, uint32_t inLength, void *out, uint32_t outLength,
                   uint32_t *information) {
    DeviceCaller caller;
    caller.threadId = GetCurrentThreadId();
    caller.threadPriority = GetThreadPriority(GetCurrentThread());
    std::lock_guard<std::mutex> guard(lock_);
    return endpoint_->deviceControl(caller, code, in, inLength, out, outLength, information);
  }

 private:
  std::mutex lock_;
  std::unique_ptr<DeviceFileEndpoint> endpoint_;
};

bool looksLikeInterfacePath(const char *path) {
  return path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') && path[3] == '\\';
}

uint32_t openInterface(const std::string &path, std::unique_ptr<DeviceFileEndpoint> *endpoint) {
  for (const auto &service : localDeviceServices()) {
    uint32_t status = service->openInterface(path, endpoint);
    if (status != devstatus::objectNameNotFound) return status;
  }
  for (const PublishedInterface &record : publishedInterfaces()) {
    if (sameInterfacePath(record.entry.path, path)) {
      return RemoteDeviceFile::open(record.socketPath, record.entry.path, endpoint);
    }
  }
  return devstatus::objectNameNotFound;
}

}  // namespace

}  // namespace win32sim

using namespace win32sim;

extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile) {
  (void)dwDesiredAccess;
  (void)dwShareMode;
  (void)lpSecurityAttributes;
  (void)dwFlagsAndAttributes;
  if (!lpFileName || hTemplateFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!looksLikeInterfacePath(lpFileName)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (dwCreationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::unique_ptr<DeviceFileEndpoint> endpoint;
  uint32_t status = openInterface(lpFileName, &endpoint);
  if (status != devstatus::success) {
    SetLastError(win32ErrorFromNtStatus(status));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = insertHandle(std::make_shared<DeviceFile>(std::move(endpoint)));
  if (!handle) return INVALID_HANDLE_VALUE;  // insertHandle set the error
  SetLastError(ERROR_SUCCESS);
  return handle;
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                                       LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  auto file = lookupHandleAs<DeviceFile>(hDevice);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpOverlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Windows requires the byte count when no OVERLAPPED is given.
  if (!lpBytesReturned || (!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t information = 0;
  uint32_t status = file->control(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                  &information);
  *lpBytesReturned = information;
  if ((status >> 30) <= 1) return TRUE;  // success and informational statuses
  SetLastError(win32ErrorFromNtStatus(status));
  return FALSE;
}
