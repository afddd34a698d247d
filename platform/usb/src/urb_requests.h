// Transfer blocks (URBs) reach the USB stack through whichever USB target they are sent to: the
// device's lower target, the USB target device or a pipe. Each target hands them over here.
#pragma once

#include "usbdi.h"
#include "wdfusb.h"

namespace usbsim {

class AttachedDevice;

bool isUrbRequest(WDFREQUEST request);
// Accepts the request (STATUS_PENDING): the block goes to the schedule, or completes at once with
// its failure (bad start frame, malformed block, device gone). STATUS_NOT_SUPPORTED when the
// request is not formatted for a transfer block.
NTSTATUS startUrbRequest(AttachedDevice &attachment, WDFREQUEST request);
void cancelUrbRequest(AttachedDevice &attachment, WDFREQUEST request);

}  // namespace usbsim
