// Helpers of the USB driver library for building transfer blocks.
#pragma once

#include "usbdi.h"

// Size of an isochronous transfer block for n packets, as drivers allocate it (one descriptor more
// than needed, since the structure already holds one).
#define GET_ISO_URB_SIZE(n) (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * (n))

static_assert(sizeof(void *) != 8 || GET_ISO_URB_SIZE(400) == 4952);
