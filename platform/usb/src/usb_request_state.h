// What the stand-in keeps with each request it formats (a transfer block, a pipe write): a context
// on the request, made at its first format and reused with the request, so that sending a request
// again allocates nothing.
#pragma once

#include <cstdint>

#include "usbdi.h"
#include "wdfusb.h"

namespace usbsim {

class AttachedDevice;
class UsbTargetPipe;

enum class FormattedAs : uint8_t { none, urb, pipeWrite, readerRead };

struct UsbRequestState {
  WDFREQUEST request;
  // The framework's USB part of the completion parameters (Parameters.Usb.Completion).
  WDF_USB_REQUEST_COMPLETION_PARAMS usbCompletion;

  // ---- an isochronous transfer block in the schedule ----
  PURB urb;
  WDFMEMORY urbMemory;
  WDF_USB_REQUEST_TYPE urbType;  // pipe or device URB
  uint8_t *buffer;
  uint8_t endpointAddress;
  bool in;
  uint64_t firstMicroframe;
  uint32_t periodMicroframes;  // between two packets
  uint32_t packets;
  uint32_t nextPacket;  // packets exchanged so far
  AttachedDevice *attachment;

  // ---- a pipe write ----
  const uint8_t *writeData;
  size_t writeLength;
  size_t written;

  // Links and flags of whichever queue holds the request, guarded by that queue's lock.
  UsbRequestState *next;
  UsbRequestState *serviceNext;
  bool queued;
  bool busy;       // its packet is on the wire now, outside the queue's lock
  bool cancelled;  // cancel asked while busy; the one servicing it completes it
};

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(UsbRequestState, usbRequestStateOf)

// The request's state, created at its first use (zero-filled); null on failure.
UsbRequestState *usbRequestState(WDFREQUEST request);

// Completes a request that a USB target accepted, with the USB completion parameters filled in.
void completeUsbRequest(UsbRequestState &state, NTSTATUS status, USBD_STATUS usbdStatus, ULONG_PTR information);

}  // namespace usbsim
