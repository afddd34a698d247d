// The HIDI output queue: one per process, in static storage, never torn down.
#include "control/hidi_output_queue.h"

#include <atomic>
#include <cstring>

#include "control/device_messages.h"
#include "diagnostics/debug_log.h"

namespace {

// 20 polls of 100 ms: the flush waits at most 2 s for the lock to appear.
constexpr int kLockWaitPolls = 20;
constexpr DWORD kLockWaitPollMs = 100;

// Ring entries hold must-send-alone packets between readCount and writeCount. `partial` holds
// combinable MIDI bytes, with its byte count in bytes[0].
struct HidiOutputQueue {
  HidiPacket entries[kHidiQueueRingEntries];
  // Unsigned so that they wrap instead of overflowing after 2^31 packets; 2^32 is a multiple of
  // the ring size, so a counter's ring position stays c mod 256 across the wrap.
  uint32_t writeCount;
  // writeCount - readCount is the number of waiting ring packets, at most 256.
  uint32_t readCount;
  // bytes[0] == 0 means empty.
  HidiPacket partial;
  // Published once; the counters are read without the lock only as a hint.
  std::atomic<CRITICAL_SECTION *> lock;
  std::atomic<HANDLE> event;
  // Mirrors hasPending(), updated under the lock and read without it.
  std::atomic<bool> pendingHint;
};

// Static storage is zero-initialized, so both counters start at 0, `partial` is empty, and lock
// and event are null.
HidiOutputQueue gQueue;
CRITICAL_SECTION gQueueLockStorage;

// Pending when the ring holds entries or `partial` has a count.
bool hasPending() { return gQueue.readCount != gQueue.writeCount || gQueue.partial.bytes[0] != 0; }

// The release store pairs with the acquire load in uHidiOutputQueueHasPending.
void updateHint() { gQueue.pendingHint.store(hasPending(), std::memory_order_release); }

// Called with the lock held.
void createEventLocked() {
  if (gQueue.event.load() != nullptr) return;
  // Manual reset and initially unsignalled. If creation fails, event stays null and a later call
  // tries again.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  gQueue.event.store(event);
}

}  // namespace

void uCreateHidiOutputQueueLock() {
  // Set by the first caller and never cleared.
  static std::atomic<bool> creating{false};
  if (gQueue.lock.load() != nullptr) return;
  // Two monitor threads may follow each other closely; only one creates the lock.
  if (creating.exchange(true)) {
    while (gQueue.lock.load() == nullptr) Sleep(1);
    // Losing callers return only once the lock is visible.
    return;
  }
  // The section is initialized before it is published, so no thread sees it uninitialized.
  InitializeCriticalSection(&gQueueLockStorage);
  gQueue.lock.store(&gQueueLockStorage);
}

bool uEnsureHidiOutputQueueEvent() {
  CRITICAL_SECTION *lock = gQueue.lock.load();
  if (lock == nullptr) return false;
  // Fast path without the lock. The check is repeated under the lock because another thread may
  // have created the event meanwhile.
  if (gQueue.event.load() != nullptr) return true;
  EnterCriticalSection(lock);
  if (gQueue.event.load() == nullptr) {
    uDebugLogLine(1, "uMonitorDriverStatusThreadProc: Creating event");
    createEventLocked();
  }
  LeaveCriticalSection(lock);
  return gQueue.event.load() != nullptr;
}

HANDLE uHidiOutputQueueEvent() { return gQueue.event.load(); }
bool uHidiOutputQueueEventExists() { return gQueue.event.load() != nullptr; }
bool uHidiOutputQueueHasPending() { return gQueue.pendingHint.load(std::memory_order_acquire); }

int32_t uSendHidiPacket(DeviceInterfaceWrapper *wrapper, const HidiPacket *packet) {
  const uint8_t count = packet->count();
  if (count == 0) return kHidiQueueOk;
  uDebugLogLine(1, "Send packet of length: %d", count);
  for (uint8_t i = 0; i < count; ++i) uDebugLogPiece(1, "%02x,", packet->midi()[i]);
  uDebugLogPiece(1, "\n");
  // Zero-filled, so the bytes after the MIDI data go out as zeros.
  uint8_t payload[kDeviceMessageValueBytes] = {};
  // A queued packet never holds more than 58 bytes; a stray larger count goes out cut to that.
  const uint8_t sent = count > kHidiMaxMidiBytes ? static_cast<uint8_t>(kHidiMaxMidiBytes) : count;
  // Byte 0 carries the length; the MIDI bytes follow from byte 1.
  payload[0] = sent;
  std::memcpy(&payload[1], packet->midi(), sent);
  return SendDeviceMessage(wrapper, kDevMsgHidiPacket, kDevMsgSet, payload, nullptr) ? kHidiQueueOk
                                                                                      : kHidiQueueSendFailed;
}

int32_t uFlushHidiOutputQueue(DeviceInterfaceWrapper *wrapper) {
  CRITICAL_SECTION *lock = gQueue.lock.load();
  for (int poll = 0; lock == nullptr && poll < kLockWaitPolls; ++poll) {
    Sleep(kLockWaitPollMs);
    lock = gQueue.lock.load();
  }
  if (lock == nullptr) return kHidiQueueNotReady;
  // Critical sections are re-entrant for their owner, so the enqueue and flush-if-pending paths
  // can call this while holding the lock.
  EnterCriticalSection(lock);
  uDebugLogLine(1, "Begin flushing HIDI output queue");
  int32_t result = kHidiQueueOk;
  bool ringFailed = false;
  while (gQueue.readCount != gQueue.writeCount) {
    // Counter mod 256 gives the slot, correct across the counters' wrap.
    const uint32_t index = gQueue.readCount % kHidiQueueRingEntries;
    const HidiPacket &entry = gQueue.entries[index];
    uDebugLogLine(1, "Send packet %d; length: %d", static_cast<int>(index), entry.count());
    result = uSendHidiPacket(wrapper, &entry);
    if (result != kHidiQueueOk) {
      gQueue.readCount = gQueue.writeCount;  // the waiting ring packets are dropped
      ringFailed = true;
      break;
    }
    // Advanced only after a successful send.
    ++gQueue.readCount;
  }
  if (!ringFailed) {
    // An empty `partial` sends nothing and yields 0. On a ring failure `partial` is kept for a
    // later flush.
    result = uSendHidiPacket(wrapper, &gQueue.partial);
    if (result == kHidiQueueOk) gQueue.partial.bytes[0] = 0;
  }
  // The hint is refreshed before the lock is released.
  updateHint();
  uDebugLogLine(1, "End flushing HIDI output queue");
  LeaveCriticalSection(lock);
  return result;
}

int32_t uFlushHidiOutputQueueIfPending(DeviceInterfaceWrapper *wrapper) {
  CRITICAL_SECTION *lock = gQueue.lock.load();
  if (lock == nullptr) return kHidiQueueNotReady;
  EnterCriticalSection(lock);
  // Testing under the lock means no enqueue can slip between the test and the flush.
  const int32_t result = hasPending() ? uFlushHidiOutputQueue(wrapper) : kHidiQueueOk;
  LeaveCriticalSection(lock);
  return result;
}

int32_t uEnqueueHidiPacketToDevice(DeviceInterfaceWrapper *wrapper, const HidiPacket *packet, bool mustSendAlone) {
  if (packet == nullptr || packet->count() < 1 || packet->count() > kHidiMaxMidiBytes) {
    uDebugLogLine(1, "Invalid parameter to uEnqueueHidiPacketToDevice");
    return kHidiQueueBadPacket;
  }
  CRITICAL_SECTION *lock = gQueue.lock.load();
  if (lock == nullptr) {
    uDebugLogLine(1, "Bad state in uEnqueueHidiPacketToDevice (no crit section)");
    return kHidiQueueNotReady;
  }
  EnterCriticalSection(lock);
  if (gQueue.event.load() == nullptr) {
    uDebugLogLine(1, "uEnqueueHidiPacketToDevice: Creating event");
    createEventLocked();
  }
  // Flushing whenever `partial` is non-empty keeps it to one packet, so the append below never
  // passes 58 bytes.
  if (gQueue.writeCount - gQueue.readCount >= kHidiQueueRingEntries ||
      gQueue.partial.bytes[0] != 0) {
    const int32_t flushed = uFlushHidiOutputQueue(wrapper);
    if (flushed != kHidiQueueOk) {
      // The event is signalled even on failure, waking the monitor.
      if (HANDLE event = gQueue.event.load()) SetEvent(event);
      LeaveCriticalSection(lock);
      return flushed;
    }
  }
  const uint8_t count = packet->count();
  if (mustSendAlone) {
    // The slot is free: either fewer than 256 were waiting, or the flush emptied the ring.
    const uint32_t index = gQueue.writeCount % kHidiQueueRingEntries;
    uDebugLogLine(1, "uEnqueueHidiPacketToDevice: added new entry at %d", static_cast<int>(index));
    ++gQueue.writeCount;
    HidiPacket &entry = gQueue.entries[index];
    entry.bytes[0] = count;
    std::memcpy(&entry.bytes[1], packet->midi(), count);
  } else {
    // `partial` is empty here after the flush, so the packet lands at bytes[1..count].
    std::memcpy(&gQueue.partial.bytes[1 + gQueue.partial.bytes[0]], packet->midi(), count);
    gQueue.partial.bytes[0] = static_cast<uint8_t>(gQueue.partial.bytes[0] + count);
    uDebugLogLine(1, "uEnqueueHidiPacketToDevice: appended on partial");
  }
  updateHint();
  // A manual-reset event stays signalled until it is reset.
  if (HANDLE event = gQueue.event.load()) SetEvent(event);
  LeaveCriticalSection(lock);
  return kHidiQueueOk;
}
