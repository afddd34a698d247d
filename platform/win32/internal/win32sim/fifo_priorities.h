// The host's real-time (SCHED_FIFO) levels the stand-ins ask for, in one place so their order
// holds: on Windows the hardware and its DPCs preempt every thread, time-critical ones included.
#pragma once

namespace win32sim {

// Above the host's threaded interrupt handlers (50), so audio wakes ahead of device work, and
// well below 99, which the host keeps for its watchdogs.
inline constexpr int kTimeCriticalFifoPriority = 70;

// The kernel stand-in's clock thread: the host controller and the DPCs it runs.
inline constexpr int kHardwareFifoPriority = 80;

static_assert(kTimeCriticalFifoPriority < kHardwareFifoPriority && kHardwareFifoPriority < 99);

}  // namespace win32sim
