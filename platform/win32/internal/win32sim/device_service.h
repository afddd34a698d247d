// How device files reach a driver: the seam between the Win32 device calls (CreateFileA,
// DeviceIoControl, SetupAPI) and a kernel host. A host running in this process registers a
// LocalDeviceService; a host in another process (the daemon) publishes its interfaces under the
// root folder and serves them on a socket (win32sim/device_rendezvous.h, device_wire.h).
//
// Statuses crossing this seam are NTSTATUS values (the driver's own), mapped to Win32 errors only
// at the DeviceIoControl boundary, as Windows does.
#pragma once

#include "minwindef.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace win32sim {

// NTSTATUS values the device boundary itself produces (the driver's statuses pass through).
namespace devstatus {
constexpr uint32_t success = 0x00000000u;
constexpr uint32_t invalidHandle = 0xC0000008u;
constexpr uint32_t invalidParameter = 0xC000000Du;
constexpr uint32_t noSuchDevice = 0xC000000Eu;
constexpr uint32_t objectTypeMismatch = 0xC0000024u;
constexpr uint32_t objectNameNotFound = 0xC0000034u;
constexpr uint32_t insufficientResources = 0xC000009Au;
constexpr uint32_t notSupported = 0xC00000BBu;
// The host serving a device file went away: the handle can only be closed.
constexpr uint32_t deviceDoesNotExist = 0xC00000C0u;
}  // namespace devstatus

// The Win32 error Windows reports for an NTSTATUS (RtlNtStatusToDosError's table for the statuses
// drivers and this boundary use; others give ERROR_MR_MID_NOT_FOUND).
DWORD win32ErrorFromNtStatus(uint32_t status);

struct DeviceInterfaceEntry {
  GUID classGuid;
  std::string path;  // "\\?\usb#vid_xxxx&pid_xxxx#<instance>#{guid}"
};

// Parses the class GUID from the "{...}" that ends an interface path. False when there is none.
bool classGuidFromInterfacePath(const std::string &path, GUID *guid);
// Windows compares interface paths without regard to case.
bool sameInterfacePath(const std::string &a, const std::string &b);

// The calling thread as a device request carries it: the driver may look at its priority.
struct DeviceCaller {
  uint32_t threadId = 0;     // GetCurrentThreadId of the caller
  int32_t threadPriority = 0;  // its Win32 priority (THREAD_PRIORITY_*)
};

// One open file object of a device: one client of the driver. Destroying it ends the client
// (the driver's file cleanup runs before the destructor returns).
class DeviceFileEndpoint {
 public:
  virtual ~DeviceFileEndpoint() = default;
  // Runs one I/O control to completion and returns the driver's status. *information receives
  // the byte count of the completion (also on failure); out receives that many bytes.
  virtual uint32_t deviceControl(const DeviceCaller &caller, uint32_t code, const void *in,
                                 uint32_t inLength, void *out, uint32_t outLength,
                                 uint32_t *information) = 0;
};

// A kernel host serving device interfaces inside this process.
class LocalDeviceService {
 public:
  virtual ~LocalDeviceService() = default;
  // Appends the interfaces present now.
  virtual void listInterfaces(std::vector<DeviceInterfaceEntry> &out) = 0;
  // Opens a new client of the interface at path: success with *file set, or the failure status
  // (devstatus::objectNameNotFound when the path is not one of this service's present interfaces).
  virtual uint32_t openInterface(const std::string &path, std::unique_ptr<DeviceFileEndpoint> *file) = 0;
};

// Services are looked up at each enumeration and open; a service must stay usable until it is
// unregistered, and the files it opened keep working (or fail cleanly) afterwards.
void registerLocalDeviceService(std::shared_ptr<LocalDeviceService> service);
void unregisterLocalDeviceService(const LocalDeviceService *service);
std::vector<std::shared_ptr<LocalDeviceService>> localDeviceServices();

}  // namespace win32sim
