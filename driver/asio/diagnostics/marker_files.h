// The diagnostic switches: empty marker files in "c:\temp" that support staff create. The status
// monitor thread applies them once per process, the first time it has the shared record.
#pragma once

#include "asio/device_wrapper.h"

inline constexpr const char *kOverrideSchedulingFlag = "c:\\temp\\QuilOverrideSchedulingParams.flag";
inline constexpr const char *kKernelLoopbackFlag = "c:\\temp\\QuilKernelLoopback.flag";
inline constexpr const char *kEraseBuffersFlag = "c:\\temp\\QuilEraseBuffers.flag";
inline constexpr const char *kAsioNotifyTimingFlag = "c:\\temp\\QuilAsioNotifyTiming.flag";
inline constexpr const char *kAutoLaunchLogFlag = "c:\\temp\\QuilAutoLaunchLog.flag";
inline constexpr const char *kLogMonitorScript = "c:\\temp\\monitor\\monitor.bat";
inline constexpr const char *kLogMonitorFolder = "c:\\temp\\monitor";

// Scheduling overrides (read once, then the file is deleted and streaming restarted through
// wrapper), the three record switches, the log monitor script, and the debug log's silencing.
void uApplyDiagnosticMarkerFiles(DeviceInterfaceWrapper *wrapper, AsioInfo *info);
