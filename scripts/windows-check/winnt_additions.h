// The windows compile check's additions to mingw-w64's winnt.h: functions the Windows SDK's
// winnt.h declares and mingw-w64 does not yet. Written from their published names and meaning
// (single loads and stores with or without acquire/release order); used only by the check.
#pragma once
#include <windows.h>

#ifndef ZV_WINNT_ADDITIONS
#define ZV_WINNT_ADDITIONS
inline CHAR ReadNoFence8(CHAR const volatile *Source) { return *Source; }
inline CHAR ReadAcquire8(CHAR const volatile *Source) { CHAR v = *Source; MemoryBarrier(); return v; }
inline void WriteNoFence8(CHAR volatile *Destination, CHAR Value) { *Destination = Value; }
inline void WriteRelease8(CHAR volatile *Destination, CHAR Value) { MemoryBarrier(); *Destination = Value; }
inline LONG ReadNoFence(LONG const volatile *Source) { return *Source; }
inline LONG ReadAcquire(LONG const volatile *Source) { LONG v = *Source; MemoryBarrier(); return v; }
inline void WriteNoFence(LONG volatile *Destination, LONG Value) { *Destination = Value; }
inline void WriteRelease(LONG volatile *Destination, LONG Value) { MemoryBarrier(); *Destination = Value; }
inline LONG64 ReadNoFence64(LONG64 const volatile *Source) { return *Source; }
inline LONG64 ReadAcquire64(LONG64 const volatile *Source) { LONG64 v = *Source; MemoryBarrier(); return v; }
inline void WriteNoFence64(LONG64 volatile *Destination, LONG64 Value) { *Destination = Value; }
inline void WriteRelease64(LONG64 volatile *Destination, LONG64 Value) { MemoryBarrier(); *Destination = Value; }
#endif
