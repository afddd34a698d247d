// The continuous reader of an interrupt/bulk IN pipe: NumPendingReads read requests of the
// framework's own, kept pending on the pipe while its target is started. A read completes when
// the device model has a packet (it says so through HostPort::inPacketQueued; nothing polls), on
// one of a few completion threads, so several of the driver's completion routines may run at once,
// as at dispatch level on several processors. As the host controller completes one pipe's
// transfers in order, a routine is entered only after the routine of the packet before it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "usb_request_state.h"

namespace usbsim {

class UsbTargetPipe;

class ContinuousReaderEngine {
 public:
  ContinuousReaderEngine(UsbTargetPipe &pipe, const WDF_USB_CONTINUOUS_READER_CONFIG &config);
  // Deletes the reads' requests and buffers; the pipe has stopped (no read in flight).
  ~ContinuousReaderEngine();
  ContinuousReaderEngine(const ContinuousReaderEngine &) = delete;
  ContinuousReaderEngine &operator=(const ContinuousReaderEngine &) = delete;

  // The reads' requests and buffers, made once when the reader is configured.
  NTSTATUS create();
  // The pipe's target started: completion threads run and every idle read is sent.
  void start();
  // The pipe's target stops: the completion threads finish what they deliver and end. With
  // cancelReads the pending reads complete as cancelled here: a stop that waits for sent I/O
  // does not cancel it, and the reads would otherwise wait for the device.
  void stop(bool cancelReads);
  void packetsQueued();

  // The pipe's part for the reads sent to it.
  static bool isReaderRead(WDFREQUEST request);
  NTSTATUS acceptRead(WDFREQUEST request);
  void cancelRead(WDFREQUEST request);

 private:
  struct Slot {
    ContinuousReaderEngine *engine;
    WDFREQUEST request;
    WDFMEMORY memory;
    uint8_t *buffer;
    UsbRequestState *state;
    bool sent;        // the request is with the pipe or in its completion (guarded by mutex_)
    bool taken;       // a completion thread is reading a packet into it
    bool cancelAsked;
    // Set while its completion thread completes it with a packet: the packet's place in the
    // pipe's order. Only that thread touches them then.
    bool delivering;
    uint64_t ticket;
  };

  static VOID onReadComplete(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params,
                             WDFCONTEXT context);
  bool send(Slot &slot);
  void completionThread();
  // Returns once every packet before this ticket has been handed to the driver's routine; the
  // caller enters the routine next. No wake-up call lies between the hand-over and the entry:
  // the next packet's thread finds its turn by watching, a moment after it was passed, so it
  // does not overtake this one on the way in.
  void awaitTurn(uint64_t ticket);
  void passTurn();
  // The routine of this ticket has returned: the next one may enter without waiting longer.
  void routineReturned(uint64_t ticket);

  UsbTargetPipe &pipe_;
  WDF_USB_CONTINUOUS_READER_CONFIG config_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable wake_;  // a read is pending and a packet may be queued, or stop
  std::vector<size_t> pending_;   // slots waiting for a packet, oldest first (capacity reserved)
  bool exiting_ = false;
  bool packetHint_ = false;  // the model may have a packet queued
  uint64_t signals_ = 0;     // inPacketQueued calls so far

  std::atomic<uint64_t> nextToEnter_{0};  // the ticket whose routine is entered next
  std::atomic<int64_t> turnPassedNs_{0};  // when the last turn was passed (steady clock)
  std::atomic<uint64_t> returnedBelow_{0};  // one past the highest ticket whose routine returned
  std::mutex turnMutex_;
  std::condition_variable turn_;  // a routine returned: the next turn may have come

  std::mutex readMutex_;  // packets leave the model one at a time, each with its ticket
  uint64_t nextTicket_ = 0;
};

}  // namespace usbsim
