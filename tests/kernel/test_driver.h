// A tiny framework driver for the kernel stand-in's tests: a device with typed contexts, a
// region mapped into callers, caller's-context and queued I/O controls, a timer, work items and
// event references. Its state is visible to the tests through TestDriverState.
#pragma once

#include <atomic>
#include <cstdint>

#include "wdf.h"

#define TEST_IOCTL(function) CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS)

// Caller's context: map the device region into the caller; output uint64 address.
constexpr ULONG kTestMapRegion = TEST_IOCTL(0);
// Queue: copy a uint32 from input to output (4 bytes each at least).
constexpr ULONG kTestEcho = TEST_IOCTL(1);
// Caller's context: output uint32 KeQueryPriorityThread + uint32 priority byte of the calling thread.
constexpr ULONG kTestThreadPriority = TEST_IOCTL(2);
// Queue: wait for the gate (opened by kTestOpenGate), counting handlers inside at once. Allowed
// only when the queue is passive (TestDriverState::passiveQueue).
constexpr ULONG kTestWaitAtGate = TEST_IOCTL(3);
constexpr ULONG kTestOpenGate = TEST_IOCTL(4);
// Queue: start the timer, input uint32 milliseconds.
constexpr ULONG kTestStartTimer = TEST_IOCTL(5);
// Queue: create and queue input uint32 work items.
constexpr ULONG kTestQueueWork = TEST_IOCTL(6);
// Queue: completes the request twice.
constexpr ULONG kTestCompleteTwice = TEST_IOCTL(7);
// Caller's context: input uint64 event handle, referenced into the file context.
constexpr ULONG kTestReferenceEvent = TEST_IOCTL(8);
// Queue: signal the file's referenced event.
constexpr ULONG kTestSignalEvent = TEST_IOCTL(9);
// Queue: output the region's first uint32 as the driver sees it.
constexpr ULONG kTestReadRegion = TEST_IOCTL(10);

// {7d3c1f8e-2b4a-4c6d-9e0f-a1b2c3d4e5f6}
constexpr GUID kTestInterfaceGuid = {0x7d3c1f8e, 0x2b4a, 0x4c6d, {0x9e, 0x0f, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}};
constexpr size_t kTestRegionBytes = 123255;
constexpr uint32_t kTestRegionPattern = 0x5EEDF00D;
constexpr ULONG kTestPoolTag = 0x74736554;  // 'Test'

struct TestDriverState {
  std::atomic<bool> deviceContextWasZero{false};
  std::atomic<bool> fileContextWasZero{false};
  std::atomic<int> inCallerContextCalls{0};
  std::atomic<int> queuedCalls{0};
  std::atomic<bool> queuedSawQueue{false};
  std::atomic<int> insideGate{0};
  std::atomic<int> mostInsideGate{0};
  std::atomic<int> timerFired{0};
  std::atomic<uint64_t> timerFiredAt{0};
  std::atomic<int> workRunning{0};
  std::atomic<int> mostWorkRunning{0};
  std::atomic<int> workDone{0};
  std::atomic<bool> workParentWasDevice{true};
  std::atomic<int> destroyed{0};
  std::atomic<int> d0Entries{0};
  std::atomic<int> d0Exits{0};
  // Set before the device is added: the default queue's own execution level is passive (true) or
  // inherited from the dispatch-level device (false).
  std::atomic<bool> passiveQueue{true};
  // The IRQL the last queued handler ran at.
  std::atomic<int> queuedIrql{-1};
};

TestDriverState &testDriverState();
void resetTestDriverState();

extern "C" DRIVER_INITIALIZE DriverEntry;
