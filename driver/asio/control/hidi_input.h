// Incoming HIDI packets: the kernel driver files each packet from the mixer in the shared record's
// ring of 1000 slots and counts it; a reader follows that count with its own.
#pragma once

#include <cstdint>

#include "vorflux/driver_interface.h"

// Packet numbers [first, end) still to deliver; slot of packet k: asioinfo::hidiSlot(info, k).
struct HidiPacketRange {
  uint32_t first;
  uint32_t end;
};

// The packets filed since *handled, oldest first, and *handled moved to the record's count. When
// more than 1000 arrived since, only the newest 1000 are still in the ring: the range holds those
// and "Lost %d HIDI messages!" names how many were skipped.
HidiPacketRange uTakeNewHidiPackets(const AsioInfo *info, uint32_t *handled);
