// The request status the stack gives for a transfer block's USB status.
#pragma once

#include "usbdi.h"

namespace usbsim {

// The stand-in's choices, kept in this one place: a device that is gone gives
// STATUS_NO_SUCH_DEVICE (what the driver treats as removal); a malformed block or a pipe handle
// that names no pipe gives STATUS_INVALID_PARAMETER; a cancelled transfer STATUS_CANCELLED; every
// other USB failure (stall, bad start frame, a failed isochronous transfer) STATUS_UNSUCCESSFUL.
inline NTSTATUS ntStatusForUsbd(USBD_STATUS usbd) {
  if (USBD_SUCCESS(usbd)) return STATUS_SUCCESS;
  switch (usbd) {
    case USBD_STATUS_DEVICE_GONE:
      return STATUS_NO_SUCH_DEVICE;
    case USBD_STATUS_CANCELED:
      return STATUS_CANCELLED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INVALID_URB_FUNCTION:
      return STATUS_INVALID_PARAMETER;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace usbsim
