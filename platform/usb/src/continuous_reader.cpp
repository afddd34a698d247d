// The continuous reader's reads: sent to the pipe, completed with the model's packets on the
// completion threads, handed to the driver's routine and sent again.
#include "continuous_reader.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

#include "kmsim/bugcheck.h"
#include "kmsim/io_target.h"
#include "usb_handles.h"
#include "win32sim/fifo_priorities.h"

namespace usbsim {
namespace {

// Completion threads per reader: enough for completion routines to overlap, few enough for a
// small machine.
constexpr size_t kMaximumCompletionThreads = 4;

// A thread waiting for its turn sleeps in short slices rather than spinning: at real-time
// priority spinning would starve the machine and get the reader throttled.
constexpr auto kTurnSlice = std::chrono::microseconds(50);
// The turn passes just before the routine is called, so the thread it passes to could still get
// there first. Unless the routine before has returned, it waits this much longer: far more than
// the few instructions the other thread has left, even if an interrupt takes its processor there.
constexpr int64_t kEntryGraceNs = 500000;

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ContinuousReaderEngine::ContinuousReaderEngine(UsbTargetPipe &pipe, const WDF_USB_CONTINUOUS_READER_CONFIG &config)
    : pipe_(pipe), config_(config) {}

ContinuousReaderEngine::~ContinuousReaderEngine() {
  for (Slot &slot : slots_) {
    if (slot.request) WdfObjectDelete(slot.request);
    if (slot.memory) WdfObjectDelete(slot.memory);
  }
}

NTSTATUS ContinuousReaderEngine::create() {
  const size_t bufferSize = config_.HeaderLength + config_.TransferLength + config_.TrailerLength;
  slots_.assign(config_.NumPendingReads, Slot{});
  pending_.reserve(slots_.size());
  threads_.reserve(kMaximumCompletionThreads);
  for (Slot &slot : slots_) {
    slot.engine = this;
    // The reads belong to the driver object, not to the pipe: the pipe deletes them itself once
    // its target has cancelled them, so none is deleted while in flight.
    WDF_OBJECT_ATTRIBUTES attributes;
    if (config_.BufferAttributes) attributes = *config_.BufferAttributes;
    else WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = WdfGetDriver();
    PVOID buffer = nullptr;
    NTSTATUS status = WdfMemoryCreate(&attributes, NonPagedPool, 0, bufferSize, &slot.memory, &buffer);
    if (!NT_SUCCESS(status)) return status;
    slot.buffer = static_cast<uint8_t *>(buffer);
    WDF_OBJECT_ATTRIBUTES requestAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&requestAttributes);
    requestAttributes.ParentObject = WdfGetDriver();
    status = WdfRequestCreate(&requestAttributes, pipe_.handleAs<WDFIOTARGET>(), &slot.request);
    if (!NT_SUCCESS(status)) return status;
    slot.state = usbRequestState(slot.request);
    if (!slot.state) return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

void ContinuousReaderEngine::start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!threads_.empty()) return;
    exiting_ = false;
    packetHint_ = true;  // packets may have been queued while the reader stood still
    const size_t count = std::min(slots_.size(), kMaximumCompletionThreads);
    for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { completionThread(); });
  }
  for (Slot &slot : slots_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (slot.sent) continue;
      slot.sent = true;
    }
    if (!send(slot)) {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.sent = false;
    }
  }
}

void ContinuousReaderEngine::stop(bool cancelReads) {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exiting_ = true;
    threads.swap(threads_);
    threads_.reserve(kMaximumCompletionThreads);
  }
  wake_.notify_all();
  for (std::thread &thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      kmsim::reportBug("a continuous reader's pipe was stopped from its own read completion routine");
      thread.detach();
    } else {
      thread.join();
    }
  }
  if (!cancelReads) return;
  std::vector<size_t> cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled.swap(pending_);
    pending_.reserve(slots_.size());
  }
  for (size_t index : cancelled) completeUsbRequest(*slots_[index].state, STATUS_CANCELLED, USBD_STATUS_CANCELED, 0);
}

void ContinuousReaderEngine::packetsQueued() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++signals_;
    packetHint_ = true;
  }
  wake_.notify_one();
}

bool ContinuousReaderEngine::send(Slot &slot) {
  WDF_REQUEST_REUSE_PARAMS reuse;
  WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
  if (!NT_SUCCESS(WdfRequestReuse(slot.request, &reuse))) return false;
  kmsim::RequestFormat &format = kmsim::requestFormat(slot.request);
  format.type = WdfRequestTypeUsb;
  format.memory = slot.memory;
  format.buffer = slot.buffer;
  format.offset = config_.HeaderLength;
  format.length = config_.TransferLength;
  format.targetData[0] = slot.state;
  format.targetData[1] = reinterpret_cast<PVOID>(static_cast<uintptr_t>(FormattedAs::readerRead));
  format.targetData[2] = &slot;
  format.formattedFor = pipe_.handleAs<WDFIOTARGET>();
  slot.state->usbCompletion = WDF_USB_REQUEST_COMPLETION_PARAMS{};
  slot.state->usbCompletion.Type = WdfUsbRequestTypePipeRead;
  slot.state->usbCompletion.Parameters.PipeRead.Buffer = slot.memory;
  slot.state->usbCompletion.Parameters.PipeRead.Offset = config_.HeaderLength;
  WdfRequestSetCompletionRoutine(slot.request, onReadComplete, &slot);
  return WdfRequestSend(slot.request, pipe_.handleAs<WDFIOTARGET>(), WDF_NO_SEND_OPTIONS) != FALSE;
}

bool ContinuousReaderEngine::isReaderRead(WDFREQUEST request) {
  const kmsim::RequestFormat &format = kmsim::requestFormat(request);
  return format.type == WdfRequestTypeUsb &&
         format.targetData[1] == reinterpret_cast<PVOID>(static_cast<uintptr_t>(FormattedAs::readerRead));
}

NTSTATUS ContinuousReaderEngine::acceptRead(WDFREQUEST request) {
  auto *slot = static_cast<Slot *>(kmsim::requestFormat(request).targetData[2]);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->cancelAsked = false;
    pending_.push_back(static_cast<size_t>(slot - slots_.data()));
  }
  wake_.notify_one();
  return STATUS_PENDING;
}

void ContinuousReaderEngine::cancelRead(WDFREQUEST request) {
  auto *slot = static_cast<Slot *>(kmsim::requestFormat(request).targetData[2]);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(pending_.begin(), pending_.end(), static_cast<size_t>(slot - slots_.data()));
    if (it == pending_.end()) {
      // A completion thread holds it: it completes the read, or cancels it if no packet came.
      if (slot->taken) slot->cancelAsked = true;
      return;
    }
    pending_.erase(it);
  }
  completeUsbRequest(*slot->state, STATUS_CANCELLED, USBD_STATUS_CANCELED, 0);
}

void ContinuousReaderEngine::completionThread() {
  // Completions run at dispatch level, where no thread preempts them: as the host controller's
  // DPCs, above every thread. Where the process may not have real-time scheduling it stays an
  // ordinary thread.
  sched_param param{};
  param.sched_priority = win32sim::kHardwareFifoPriority;
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  DeviceModel &model = pipe_.model();
  const uint8_t endpoint = pipe_.endpoint().bEndpointAddress;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return exiting_ || (packetHint_ && !pending_.empty()); });
    if (exiting_) return;
    const size_t index = pending_.front();
    pending_.erase(pending_.begin());
    Slot &slot = slots_[index];
    slot.taken = true;
    const uint64_t seen = signals_;
    lock.unlock();

    size_t length = 0;
    bool got;
    uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> read(readMutex_);
      got = model.readIn(endpoint, slot.buffer + config_.HeaderLength, config_.TransferLength, &length);
      if (got) ticket = nextTicket_++;
    }

    lock.lock();
    slot.taken = false;
    if (!got) {
      // Nothing queued: the read waits again, first in line, until the model signals a packet.
      if (signals_ == seen) packetHint_ = false;
      if (slot.cancelAsked) {
        lock.unlock();
        completeUsbRequest(*slot.state, STATUS_CANCELLED, USBD_STATUS_CANCELED, 0);
        lock.lock();
      } else {
        pending_.insert(pending_.begin(), index);
      }
      continue;
    }
    wake_.notify_one();  // more packets may be queued: another thread may take the next one
    lock.unlock();
    // A device sending more than the read asked for babbles; the read keeps what fits.
    length = std::min(length, config_.TransferLength);
    slot.state->usbCompletion.Parameters.PipeRead.Length = length;
    slot.ticket = ticket;
    slot.delivering = true;
    completeUsbRequest(*slot.state, STATUS_SUCCESS, USBD_STATUS_SUCCESS, length);
    // Its routine took the turn (the slot may be out with a new read by now). Should the
    // completion not have reached it, the turn is passed here, so later packets never wait for it.
    if (nextToEnter_.load(std::memory_order_acquire) <= ticket) {
      awaitTurn(ticket);
      passTurn();
      routineReturned(ticket);
    }
    lock.lock();
  }
}

void ContinuousReaderEngine::awaitTurn(uint64_t ticket) {
  const auto myTurn = [&] {
    return nextToEnter_.load(std::memory_order_acquire) == ticket &&
           (returnedBelow_.load(std::memory_order_acquire) >= ticket ||
            steadyNs() - turnPassedNs_.load(std::memory_order_relaxed) >= kEntryGraceNs);
  };
  while (!myTurn()) {
    std::unique_lock<std::mutex> lock(turnMutex_);
    turn_.wait_for(lock, kTurnSlice, myTurn);
  }
}

void ContinuousReaderEngine::routineReturned(uint64_t ticket) {
  uint64_t below = returnedBelow_.load(std::memory_order_relaxed);
  while (below < ticket + 1 && !returnedBelow_.compare_exchange_weak(below, ticket + 1, std::memory_order_release)) {
  }
  turn_.notify_all();
}

void ContinuousReaderEngine::passTurn() {
  turnPassedNs_.store(steadyNs(), std::memory_order_relaxed);
  nextToEnter_.fetch_add(1, std::memory_order_release);
}

VOID ContinuousReaderEngine::onReadComplete(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                                            WDFCONTEXT context) {
  auto &slot = *static_cast<Slot *>(context);
  ContinuousReaderEngine &engine = *slot.engine;
  const NTSTATUS status = params->IoStatus.Status;
  const bool delivering = slot.delivering;
  const uint64_t ticket = slot.ticket;
  if (delivering) {
    slot.delivering = false;
    engine.awaitTurn(ticket);
    engine.passTurn();
  }
  if (NT_SUCCESS(status)) {
    engine.config_.EvtUsbTargetPipeReadComplete(engine.pipe_.handleAs<WDFUSBPIPE>(), slot.memory,
                                                params->IoStatus.Information,
                                                engine.config_.EvtUsbTargetPipeReadCompleteContext);
  }
  if (delivering) engine.routineReturned(ticket);
  // The read goes back to the pipe unless its target has stopped meanwhile.
  if (NT_SUCCESS(status) && engine.send(slot)) return;
  std::lock_guard<std::mutex> lock(engine.mutex_);
  slot.sent = false;
}

}  // namespace usbsim
