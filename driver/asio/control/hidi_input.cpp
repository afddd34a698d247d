/*
 * Hands a reader the range of HIDI packets filed since its last call, clamped to what the ring
 * still holds.
 */
#include "control/hidi_input.h"

#include <windows.h>

#include "diagnostics/debug_log.h"
#include "vorflux/asio_info_access.h"

HidiPacketRange uTakeNewHidiPackets(const AsioInfo *info, uint32_t *handled) {
  const uint32_t written = asioinfo::hidiWriteCount(info);
  HidiPacketRange range = {*handled, written};
  const uint32_t waiting = written - range.first;  // both counts wrap alike
  if (waiting > kHidiRingEntries) {
    uDebugLogLine(1, "Lost %d HIDI messages!", static_cast<int>(waiting - kHidiRingEntries));
    // With *handled 100 and written 1300, 1200 wait: 200 are logged lost and first becomes 300.
    range.first = written - kHidiRingEntries;
  }
  *handled = written;
  return range;
}
