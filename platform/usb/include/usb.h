// The USB driver interface's types, as the kit's usb.h has them (drivers include usbdi.h): pipe
// types, USB status values, version information and the transfer blocks (URBs) a driver builds
// itself: isochronous transfers with their packet descriptors, in the 64-bit layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "usb100.h"
#include "wdm.h"

typedef int32_t USBD_STATUS;

#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_CRC ((USBD_STATUS)0xC0000001L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_DATA_OVERRUN ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_BUFFER_OVERRUN ((USBD_STATUS)0xC000000CL)
#define USBD_STATUS_NOT_ACCESSED ((USBD_STATUS)0xC000000FL)
#define USBD_STATUS_BABBLE_DETECTED ((USBD_STATUS)0xC0000012L)
#define USBD_STATUS_ENDPOINT_HALTED ((USBD_STATUS)0xC0000030L)
#define USBD_STATUS_BAD_START_FRAME ((USBD_STATUS)0xC0000A00L)
#define USBD_STATUS_ISOCH_REQUEST_FAILED ((USBD_STATUS)0xC0000B00L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000L)
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)

typedef enum _USBD_PIPE_TYPE {
  UsbdPipeTypeControl,
  UsbdPipeTypeIsochronous,
  UsbdPipeTypeBulk,
  UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

typedef struct _USBD_VERSION_INFORMATION {
  uint32_t USBDI_Version;
  uint32_t Supported_USB_Version;
} USBD_VERSION_INFORMATION, *PUSBD_VERSION_INFORMATION;

// ---- transfer blocks -------------------------------------------------------------------------

// The stack's own name for a configured pipe (WdfUsbTargetPipeWdmGetPipeHandle), not a framework
// handle.
typedef PVOID USBD_PIPE_HANDLE;

#define URB_FUNCTION_ISOCH_TRANSFER 0x000A

#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 0x00000001
#define USBD_SHORT_TRANSFER_OK 0x00000002
#define USBD_START_ISO_TRANSFER_ASAP 0x00000004
#define USBD_DEFAULT_PIPE_TRANSFER 0x00000008

// How far ahead of the current frame an explicit start frame may lie.
#define USBD_ISO_START_FRAME_RANGE 1024

struct _URB;

struct _URB_HEADER {
  USHORT Length;  // bytes of the whole transfer block
  USHORT Function;
  USBD_STATUS Status;  // set by the stack on completion
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};

// The host controller's private part of a transfer block.
struct _URB_HCD_AREA {
  PVOID Reserved8[8];
};

typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
  ULONG Offset;  // from the start of the transfer buffer
  ULONG Length;  // IN: bytes received, set by the stack; not used for OUT
  USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

struct _URB_ISOCH_TRANSFER {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // IN: bytes received on completion
  PVOID TransferBuffer;        // or NULL with TransferBufferMDL
  PMDL TransferBufferMDL;
  struct _URB *UrbLink;
  struct _URB_HCD_AREA hca;
  ULONG StartFrame;
  ULONG NumberOfPackets;
  ULONG ErrorCount;  // packets that failed, set on completion
  USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

typedef struct _URB {
  union {
    struct _URB_HEADER UrbHeader;
    struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
  };
} URB, *PURB;

static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);
static_assert(sizeof(void *) != 8 || sizeof(struct _URB_HEADER) == 24);
static_assert(sizeof(void *) != 8 || offsetof(struct _URB_ISOCH_TRANSFER, StartFrame) == 128);
static_assert(sizeof(void *) != 8 || offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket) == 140);
static_assert(sizeof(void *) != 8 || sizeof(struct _URB_ISOCH_TRANSFER) == 152);
