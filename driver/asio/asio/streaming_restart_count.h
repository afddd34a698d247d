// The process-wide count of streaming restarts: the status monitor thread adds one each time it
// restarts streaming because the driver's heartbeat was missing; streaming threads compare it with
// the value they saw when their set-up began, and ask their host for a reset once it moved.
#pragma once

#include <cstdint>

uint32_t uStreamingRestartCount();
void uNoteStreamingRestarted();
