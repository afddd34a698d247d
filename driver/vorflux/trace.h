// vorflux: tracing. TraceEvents(level, flag, format, ...) is the driver's one trace call: on Windows
// the WPP preprocessor turns it into an event trace message of the driver's trace provider
// (levels from evntrace.h, flags below); here it prints through DbgPrintEx, whose output the
// kernel stand-in keeps. Every failed status is traced where it is decided; the per-block success
// path is never traced.
#pragma once

#include <evntrace.h>
#include <ntddk.h>

// Trace flags: which part of the driver speaks.
#define TRACE_DRIVER 0x00000001   // driver entry
#define TRACE_DEVICE 0x00000002   // device add, hardware preparation, power, release
#define TRACE_IOCTL 0x00000004    // clients and I/O controls
#define TRACE_STREAM 0x00000008   // stream engine and stream control
#define TRACE_MESSAGE 0x00000010  // the device message channel

// The debug print filter's level for a trace level: errors stay errors, everything else is a trace.
constexpr ULONG traceDebugPrintLevel(ULONG traceLevel) {
  return traceLevel <= TRACE_LEVEL_ERROR     ? DPFLTR_ERROR_LEVEL
         : traceLevel == TRACE_LEVEL_WARNING ? DPFLTR_WARNING_LEVEL
                                             : DPFLTR_TRACE_LEVEL;
}

#define TraceEvents(level, flag, format, ...)                                                    \
  ((void)(flag), (void)DbgPrintEx(DPFLTR_IHVDRIVER_ID, traceDebugPrintLevel(level), "vorflux: " format "\n" \
                                  __VA_OPT__(, ) __VA_ARGS__))
