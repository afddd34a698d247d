// Interrupt/bulk OUT writes: queued per pipe and put on the wire one at a time, packet by packet.
// A device that answers NAK (DeviceModel::outReady false) is tried again each microframe until it
// takes the data or the write's time-out cancels it.
#include <algorithm>

#include "kmsim/bugcheck.h"
#include "kmsim/io_target.h"
#include "usb_handles.h"
#include "usb_request_state.h"
#include "usb_status.h"
#include "usbsim/attached_device.h"
#include "usbsim/frame_clock.h"

namespace usbsim {

NTSTATUS UsbTargetPipe::startWrite(UsbRequestState &write) {
  {
    std::lock_guard<std::mutex> lock(writeQueueMutex_);
    write.written = 0;
    write.next = nullptr;
    write.busy = false;
    write.cancelled = false;
    write.queued = true;
    if (writeTail_) writeTail_->next = &write;
    else writeHead_ = &write;
    writeTail_ = &write;
  }
  pumpWrites();
  return STATUS_PENDING;
}

void UsbTargetPipe::cancelWrite(UsbRequestState &write) {
  {
    std::lock_guard<std::mutex> lock(writeQueueMutex_);
    if (!write.queued) return;
    if (write.busy) {  // on the wire now; the pump sees the flag if the device holds it off
      write.cancelled = true;
      return;
    }
    UsbRequestState *previous = nullptr;
    for (UsbRequestState *w = writeHead_; w && w != &write; w = w->next) previous = w;
    (previous ? previous->next : writeHead_) = write.next;
    if (writeTail_ == &write) writeTail_ = previous;
    write.queued = false;
  }
  completeUsbRequest(write, STATUS_CANCELLED, USBD_STATUS_CANCELED, write.written);
}

void UsbTargetPipe::onWriteRetry(kmsim::ClockEntry &entry) { static_cast<UsbTargetPipe *>(entry.context)->pumpWrites(); }

void UsbTargetPipe::pumpWrites() {
  const uint8_t endpoint = endpoint_.bEndpointAddress;
  const size_t packetSize = std::max<size_t>(1, endpoint_.wMaxPacketSize & USB_ENDPOINT_MAX_PACKET_SIZE_MASK);
  for (;;) {
    UsbRequestState *write;
    USBD_STATUS result = USBD_STATUS_SUCCESS;
    bool heldOff = false;
    {
      std::lock_guard<std::mutex> wire(wireMutex_);
      {
        std::lock_guard<std::mutex> lock(writeQueueMutex_);
        write = writeHead_;
        if (!write) return;
        write->busy = true;
      }
      DeviceModel &device = model();
      do {
        if (attachment().gone()) {
          result = USBD_STATUS_DEVICE_GONE;
          break;
        }
        if (!device.outReady(endpoint)) {
          heldOff = true;
          break;
        }
        const size_t chunk = std::min(packetSize, write->writeLength - write->written);
        const PacketResult sent = device.writeOut(endpoint, write->writeData + write->written, chunk);
        if (sent != PacketResult::ok) {
          result = static_cast<USBD_STATUS>(sent);
          break;
        }
        write->written += chunk;
      } while (write->written < write->writeLength);

      std::lock_guard<std::mutex> lock(writeQueueMutex_);
      write->busy = false;
      if (heldOff && !write->cancelled) {
        // NAK: the same write tries again at the next microframe.
        kmsim::Clock::instance().schedule(writeRetry_, microframeStart(currentMicroframe() + 1));
        return;
      }
      if (heldOff) result = USBD_STATUS_CANCELED;
      writeHead_ = write->next;
      if (!writeHead_) writeTail_ = nullptr;
      write->queued = false;
    }
    completeUsbRequest(*write, ntStatusForUsbd(result), result, write->written);
  }
}

}  // namespace usbsim

namespace {

// The bytes a memory descriptor names, or false when it is malformed.
bool describedBytes(PWDF_MEMORY_DESCRIPTOR descriptor, const uint8_t **data, size_t *length, WDFMEMORY *memory) {
  *data = nullptr;
  *length = 0;
  *memory = nullptr;
  if (descriptor == nullptr) return true;  // a zero-length packet
  switch (descriptor->Type) {
    case WdfMemoryDescriptorTypeBuffer:
      *data = static_cast<const uint8_t *>(descriptor->u.BufferType.Buffer);
      *length = descriptor->u.BufferType.Length;
      return *data != nullptr || *length == 0;
    case WdfMemoryDescriptorTypeMdl: {
      PMDL mdl = descriptor->u.MdlType.Mdl;
      if (mdl == nullptr || descriptor->u.MdlType.BufferLength > MmGetMdlByteCount(mdl)) return false;
      *data = static_cast<const uint8_t *>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
      *length = descriptor->u.MdlType.BufferLength;
      return *data != nullptr;
    }
    case WdfMemoryDescriptorTypeHandle: {
      size_t size = 0;
      auto *bytes = static_cast<const uint8_t *>(WdfMemoryGetBuffer(descriptor->u.HandleType.Memory, &size));
      if (bytes == nullptr) return false;
      size_t offset = 0, count = size;
      if (PWDFMEMORY_OFFSET offsets = descriptor->u.HandleType.Offsets) {
        offset = offsets->BufferOffset;
        count = offsets->BufferLength ? offsets->BufferLength : size - std::min(offset, size);
        if (offset > size || count > size - offset) return false;
      }
      *data = bytes + offset;
      *length = count;
      *memory = descriptor->u.HandleType.Memory;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" {

NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request, PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                            PWDF_MEMORY_DESCRIPTOR MemoryDescriptor, PULONG BytesWritten) {
  if (BytesWritten) *BytesWritten = 0;
  usbsim::UsbTargetPipe *pipe = usbsim::usbPipeOf(Pipe);
  if (pipe == nullptr) return STATUS_INVALID_PARAMETER;
  const WDF_USB_PIPE_TYPE type = pipe->information().PipeType;
  // A synchronous write waits for the device: Windows bug-checks it above passive level.
  if (!kmsim::requireIrqlAtMost(PASSIVE_LEVEL, "WdfUsbTargetPipeWriteSynchronously")) return STATUS_INVALID_DEVICE_REQUEST;
  if (pipe->isIn() || (type != WdfUsbPipeTypeBulk && type != WdfUsbPipeTypeInterrupt))
    return STATUS_INVALID_DEVICE_REQUEST;
  WDF_REQUEST_SEND_OPTIONS options;
  if (RequestOptions) {
    if (RequestOptions->Size != sizeof(WDF_REQUEST_SEND_OPTIONS)) return STATUS_INFO_LENGTH_MISMATCH;
    options = *RequestOptions;
  } else {
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
  }
  options.Flags |= WDF_REQUEST_SEND_OPTION_SYNCHRONOUS;
  const uint8_t *data;
  size_t length;
  WDFMEMORY memory;
  if (!describedBytes(MemoryDescriptor, &data, &length, &memory)) return STATUS_INVALID_DEVICE_REQUEST;

  const WDFIOTARGET target = pipe->handleAs<WDFIOTARGET>();
  WDFREQUEST request = Request;
  if (request == nullptr) {
    NTSTATUS status = WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, target, &request);
    if (!NT_SUCCESS(status)) return status;
  }
  usbsim::UsbRequestState *state = usbsim::usbRequestState(request);
  if (state == nullptr) {
    if (request != Request) WdfObjectDelete(request);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  kmsim::RequestFormat &format = kmsim::requestFormat(request);
  format.type = WdfRequestTypeUsb;
  format.memory = memory;
  format.buffer = const_cast<uint8_t *>(data);
  format.length = length;
  format.targetData[0] = state;
  format.targetData[1] = reinterpret_cast<PVOID>(static_cast<uintptr_t>(usbsim::FormattedAs::pipeWrite));
  format.formattedFor = target;
  state->writeData = data;
  state->writeLength = length;
  state->usbCompletion = WDF_USB_REQUEST_COMPLETION_PARAMS{};
  state->usbCompletion.Type = WdfUsbRequestTypePipeWrite;
  state->usbCompletion.Parameters.PipeWrite.Buffer = memory;
  state->usbCompletion.Parameters.PipeWrite.Length = length;

  WdfRequestSend(request, target, &options);
  const NTSTATUS status = WdfRequestGetStatus(request);
  if (NT_SUCCESS(status) && BytesWritten) *BytesWritten = static_cast<ULONG>(WdfRequestGetInformation(request));
  if (request != Request) WdfObjectDelete(request);
  return status;
}

}  // extern "C"
