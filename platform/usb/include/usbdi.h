// The USB driver interface a kernel driver includes: transfer blocks, USBD statuses, pipe types
// (usb.h) and the USB stack's internal I/O controls that carry transfer blocks (usbioctl.h). The
// framework's USB targets (wdfusb.h) expect it included first, with usbdlib.h.
#pragma once

#include "usb.h"
#include "usbioctl.h"
