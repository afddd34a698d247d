// The host's real-time (SCHED_FIFO) levels the stand-ins ask for, in one place so their order
// holds: on Windows the hardware and its DPCs preempt every thread, time-critical ones included.
#pragma once

namespace win32sim {

// Above the host's threaded interrupt handlers (50), so audio wakes ahead of device work, and
// well below 99, which the host keeps for its watchdogs.
inline constexpr int kTimeCriticalFifoPriority = 70;

// A thread the driver raised to Windows' top real-time priority (31, the audio driver's per-block
// boost): above every time-critical thread of an ordinary process, still below the hardware.
inline constexpr int kRealTimeBoostFifoPriority = 75;

// The kernel stand-in's clock thread: the host controller and the DPCs it runs.
inline constexpr int kHardwareFifoPriority = 80;

static_assert(kTimeCriticalFifoPriority < kRealTimeBoostFifoPriority &&
              kRealTimeBoostFifoPriority < kHardwareFifoPriority && kHardwareFifoPriority < 99);

// Raises thread `tid` (of any process the caller may schedule) to kRealTimeBoostFifoPriority; a
// raise never lowers a thread already running above it. False where the system refuses
// real-time scheduling (the thread keeps what it had).
bool raiseToRealTimeBoost(int tid);

}  // namespace win32sim
