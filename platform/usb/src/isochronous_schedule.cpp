// The isochronous schedule: one clock entry at the next microframe that matters (a packet or a
// completion), catching up microframe by microframe when real time ran ahead of it.
#include "isochronous_schedule.h"

#include <cstdint>

#include "usb_status.h"
#include "usbsim/attached_device.h"
#include "usbsim/frame_clock.h"

namespace usbsim {
namespace {

// Bytes packet k may carry: up to the next packet's offset, the last one up to the buffer's end.
size_t packetCapacity(const _URB_ISOCH_TRANSFER &iso, ULONG k) {
  const ULONG end = k + 1 < iso.NumberOfPackets ? iso.IsoPacket[k + 1].Offset : iso.TransferBufferLength;
  return end - iso.IsoPacket[k].Offset;
}

}  // namespace

IsochronousSchedule::IsochronousSchedule(AttachedDevice &attachment) : attachment_(attachment) {}

IsochronousSchedule::~IsochronousSchedule() {
  kmsim::Clock::instance().cancel(entry_);
  kmsim::Clock::instance().waitForCallback(entry_);
}

uint64_t IsochronousSchedule::nextEvent(const UsbRequestState &t) {
  // After the last packet, the transfer completes when its last packet's service period is over.
  return t.firstMicroframe + static_cast<uint64_t>(t.nextPacket) * t.periodMicroframes;
}

void IsochronousSchedule::submit(UsbRequestState &transfer) {
  std::lock_guard<std::mutex> lock(mutex_);
  transfer.nextPacket = 0;
  transfer.busy = false;
  transfer.cancelled = false;
  transfer.queued = true;
  transfer.next = head_;
  head_ = &transfer;
  rescheduleLocked();
}

void IsochronousSchedule::unlinkLocked(UsbRequestState &transfer) {
  for (UsbRequestState **link = &head_; *link; link = &(*link)->next) {
    if (*link == &transfer) {
      *link = transfer.next;
      break;
    }
  }
  transfer.next = nullptr;
  transfer.queued = false;
}

void IsochronousSchedule::rescheduleLocked() {
  kmsim::Clock &clock = kmsim::Clock::instance();
  if (!head_) {
    clock.cancel(entry_);
    return;
  }
  uint64_t due = UINT64_MAX;
  if (attachment_.gone()) {
    due = clock.now();
  } else {
    for (UsbRequestState *t = head_; t; t = t->next) {
      const uint64_t at = microframeStart(nextEvent(*t));
      if (at < due) due = at;
    }
  }
  clock.schedule(entry_, due);
}

void IsochronousSchedule::cancel(UsbRequestState &transfer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!transfer.queued) return;
    if (transfer.busy) {
      transfer.cancelled = true;  // the tick completes it once its packet is done
      return;
    }
    unlinkLocked(transfer);
    rescheduleLocked();
  }
  finish(transfer, USBD_STATUS_CANCELED);
}

void IsochronousSchedule::deviceGone() {
  std::lock_guard<std::mutex> lock(mutex_);
  rescheduleLocked();
}

void IsochronousSchedule::onTick(kmsim::ClockEntry &entry) { static_cast<IsochronousSchedule *>(entry.context)->tick(); }

void IsochronousSchedule::tick() {
  std::lock_guard<std::mutex> service(serviceMutex_);
  for (;;) {
    const uint64_t now = currentMicroframe();
    UsbRequestState *exchanging = nullptr;  // through serviceNext
    UsbRequestState *finished = nullptr;    // through next, each with its failure below
    UsbRequestState *gone = nullptr;
    uint64_t microframe = UINT64_MAX;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (attachment_.gone()) {
        while (head_) {
          UsbRequestState *t = head_;
          unlinkLocked(*t);
          t->next = gone;
          gone = t;
        }
      } else {
        for (UsbRequestState *t = head_; t; t = t->next)
          if (nextEvent(*t) < microframe) microframe = nextEvent(*t);
        if (microframe > now) {
          rescheduleLocked();
          return;
        }
        for (UsbRequestState *t = head_, *following; t; t = following) {
          following = t->next;
          if (nextEvent(*t) != microframe) continue;
          if (t->nextPacket < t->packets) {
            t->busy = true;
            t->serviceNext = exchanging;
            exchanging = t;
          } else {
            unlinkLocked(*t);
            t->next = finished;
            finished = t;
          }
        }
      }
    }
    if (!exchanging && !finished && !gone) return;

    // The model is called without the schedule's lock: it may unplug itself meanwhile.
    for (UsbRequestState *t = exchanging; t; t = t->serviceNext) exchangePacket(*t, microframe);
    UsbRequestState *cancelled = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (UsbRequestState *t = exchanging; t; t = t->serviceNext) {
        ++t->nextPacket;
        t->busy = false;
        if (t->cancelled) {
          unlinkLocked(*t);
          t->next = cancelled;
          cancelled = t;
        }
      }
      rescheduleLocked();
    }
    // Completion routines may send new transfers (the schedule's lock is free again).
    auto completeAll = [this](UsbRequestState *list, USBD_STATUS failure) {
      while (list) {
        UsbRequestState *t = list;
        list = t->next;
        t->next = nullptr;
        finish(*t, failure);
      }
    };
    completeAll(finished, USBD_STATUS_SUCCESS);
    completeAll(cancelled, USBD_STATUS_CANCELED);
    completeAll(gone, USBD_STATUS_DEVICE_GONE);
  }
}

void IsochronousSchedule::exchangePacket(UsbRequestState &t, uint64_t microframe) {
  _URB_ISOCH_TRANSFER &iso = t.urb->UrbIsochronousTransfer;
  USBD_ISO_PACKET_DESCRIPTOR &packet = iso.IsoPacket[t.nextPacket];
  const size_t capacity = packetCapacity(iso, t.nextPacket);
  const auto frame = static_cast<uint32_t>(microframe / kMicroframesPerFrame);
  const auto micro = static_cast<uint8_t>(microframe % kMicroframesPerFrame);
  uint8_t *data = t.buffer + packet.Offset;
  DeviceModel &model = attachment_.model();
  PacketResult result;
  if (t.in) {
    size_t length = 0;
    result = model.isochronousIn(t.endpointAddress, frame, micro, data, capacity, &length);
    // A length beyond the buffer is reported as the device sent it (it babbled); the model never
    // writes past capacity.
    packet.Length = static_cast<ULONG>(length);
  } else {
    result = model.isochronousOut(t.endpointAddress, frame, micro, data, capacity);
  }
  packet.Status = static_cast<USBD_STATUS>(result);
}

void IsochronousSchedule::finish(UsbRequestState &t, USBD_STATUS failure) {
  _URB_ISOCH_TRANSFER &iso = t.urb->UrbIsochronousTransfer;
  ULONG errors = 0;
  ULONG received = 0;
  for (ULONG k = 0; k < iso.NumberOfPackets; ++k) {
    USBD_ISO_PACKET_DESCRIPTOR &packet = iso.IsoPacket[k];
    if (k >= t.nextPacket) {  // never reached the wire
      packet.Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
      if (t.in) packet.Length = 0;
    }
    if (USBD_ERROR(packet.Status)) {
      ++errors;
    } else if (t.in) {
      const size_t capacity = packetCapacity(iso, k);
      received += static_cast<ULONG>(packet.Length < capacity ? packet.Length : capacity);
    }
  }
  iso.ErrorCount = errors;
  if (t.in) iso.TransferBufferLength = received;
  USBD_STATUS status = failure;
  if (USBD_SUCCESS(status) && errors == iso.NumberOfPackets) status = USBD_STATUS_ISOCH_REQUEST_FAILED;
  iso.Hdr.Status = status;
  completeUsbRequest(t, ntStatusForUsbd(status), status, 0);
}

}  // namespace usbsim
