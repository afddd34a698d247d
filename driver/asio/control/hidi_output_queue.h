// The process's HIDI output queue. Producers (the control API's send functions, the settings
// dialog) queue packets; the status monitor thread sends them, one device message 32 per packet,
// when it wakes on the queue's event. A packet that may be combined waits in `partial`; one that
// must be sent alone gets a ring entry. Lock order: the queue lock before a wrapper's ioLock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "asio/device_wrapper.h"
#include "control/hidi_packet.h"

// Result codes shared with the control API.
inline constexpr int32_t kHidiQueueOk = 0;
inline constexpr int32_t kHidiQueueSendFailed = 1;
inline constexpr int32_t kHidiQueueNotReady = 5;
inline constexpr int32_t kHidiQueueBadPacket = 8;

inline constexpr uint32_t kHidiQueueRingEntries = 256;

// Queues a copy of packet (count 1 to 58). When the ring is full or `partial` holds a packet, the
// queue is first flushed on the spot through wrapper; if that fails its error is returned and the
// packet is not queued. 0 when queued, 8 for a bad packet, 5 before the queue's lock exists.
int32_t uEnqueueHidiPacketToDevice(DeviceInterfaceWrapper *wrapper, const HidiPacket *packet, bool mustSendAlone);

// Sends every waiting packet through wrapper, ring first, then `partial`. A failing ring packet
// discards the ring packets still waiting and keeps `partial`. 0 when everything went (or nothing
// waited), else the failure; 5 when the lock does not appear within 2 s.
int32_t uFlushHidiOutputQueue(DeviceInterfaceWrapper *wrapper);

// Sends one packet as message 32. A count of 0 sends nothing and succeeds. 0 or 1.
int32_t uSendHidiPacket(DeviceInterfaceWrapper *wrapper, const HidiPacket *packet);

// Created by the status monitor thread when it starts; never deleted. Idempotent.
void uCreateHidiOutputQueueLock();
// Creates the event if it is still missing (the monitor thread, under the queue lock). True when
// it exists afterwards.
bool uEnsureHidiOutputQueueEvent();
// The unnamed manual-reset event signalled by every enqueue; null until created.
HANDLE uHidiOutputQueueEvent();
bool uHidiOutputQueueEventExists();
// Whether the ring or `partial` holds packets (read without the lock: a hint for the monitor's wait).
bool uHidiOutputQueueHasPending();
// Takes and releases the queue lock around the monitor's flush test: flushes on wrapper only when
// something waits. Returns the flush result, 0 when nothing waited, 5 without a lock.
int32_t uFlushHidiOutputQueueIfPending(DeviceInterfaceWrapper *wrapper);
