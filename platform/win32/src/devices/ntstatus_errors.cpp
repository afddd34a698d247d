// The Win32 error a caller of DeviceIoControl sees for the status its driver completed with.
#include "win32sim/device_service.h"
#include "winerror.h"

namespace win32sim {

namespace {

struct StatusToError {
  uint32_t status;
  DWORD error;
};

// Windows' own mapping for the statuses that drivers of this system and the device boundary use.
constexpr StatusToError kTable[] = {
    {0x00000000u, ERROR_SUCCESS},                // STATUS_SUCCESS
    {0x80000005u, ERROR_MORE_DATA},              // STATUS_BUFFER_OVERFLOW
    {0xC0000001u, ERROR_GEN_FAILURE},            // STATUS_UNSUCCESSFUL
    {0xC0000002u, ERROR_INVALID_FUNCTION},       // STATUS_NOT_IMPLEMENTED
    {0xC0000008u, ERROR_INVALID_HANDLE},         // STATUS_INVALID_HANDLE
    {0xC000000Du, ERROR_INVALID_PARAMETER},      // STATUS_INVALID_PARAMETER
    {0xC000000Eu, ERROR_FILE_NOT_FOUND},         // STATUS_NO_SUCH_DEVICE
    {0xC0000010u, ERROR_INVALID_FUNCTION},       // STATUS_INVALID_DEVICE_REQUEST
    {0xC0000017u, ERROR_NOT_ENOUGH_MEMORY},      // STATUS_NO_MEMORY
    {0xC0000022u, ERROR_ACCESS_DENIED},          // STATUS_ACCESS_DENIED
    {0xC0000023u, ERROR_INSUFFICIENT_BUFFER},    // STATUS_BUFFER_TOO_SMALL
    {0xC0000024u, ERROR_INVALID_HANDLE},         // STATUS_OBJECT_TYPE_MISMATCH
    {0xC0000034u, ERROR_FILE_NOT_FOUND},         // STATUS_OBJECT_NAME_NOT_FOUND
    {0xC000009Au, ERROR_NO_SYSTEM_RESOURCES},    // STATUS_INSUFFICIENT_RESOURCES
    {0xC000009Du, ERROR_DEVICE_NOT_CONNECTED},   // STATUS_DEVICE_NOT_CONNECTED
    {0xC00000A3u, ERROR_NOT_READY},              // STATUS_DEVICE_NOT_READY
    {0xC00000AEu, ERROR_BUSY},                   // STATUS_PIPE_BUSY
    {0xC00000B5u, ERROR_SEM_TIMEOUT},            // STATUS_IO_TIMEOUT
    {0xC00000BBu, ERROR_NOT_SUPPORTED},          // STATUS_NOT_SUPPORTED
    {0xC00000C0u, ERROR_DEV_NOT_EXIST},          // STATUS_DEVICE_DOES_NOT_EXIST
    {0xC0000120u, ERROR_OPERATION_ABORTED},      // STATUS_CANCELLED
    {0xC0000182u, ERROR_INVALID_PARAMETER},      // STATUS_DEVICE_CONFIGURATION_ERROR
    {0xC0000184u, ERROR_BAD_COMMAND},            // STATUS_INVALID_DEVICE_STATE
    {0xC0000185u, ERROR_IO_DEVICE},              // STATUS_IO_DEVICE_ERROR
    {0xC0000206u, ERROR_INVALID_USER_BUFFER},    // STATUS_INVALID_BUFFER_SIZE
    {0xC00002B6u, ERROR_DEVICE_REMOVED},         // STATUS_DEVICE_REMOVED
    {0xC00000E5u, ERROR_INTERNAL_ERROR},         // STATUS_INTERNAL_ERROR
    {0x80000011u, ERROR_BUSY},                   // STATUS_DEVICE_BUSY
};

}  // namespace

DWORD win32ErrorFromNtStatus(uint32_t status) {
  for (const StatusToError &entry : kTable) {
    if (entry.status == status) return entry.error;
  }
  // Other success and informational statuses are success to the caller.
  if ((status >> 30) == 0 || (status >> 30) == 1) return ERROR_SUCCESS;
  return ERROR_MR_MID_NOT_FOUND;
}

}  // namespace win32sim
