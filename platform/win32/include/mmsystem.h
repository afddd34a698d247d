// Multimedia timer calls: the millisecond clock (the same clock as GetTickCount) and the timer
// resolution requests, which always succeed here because the host's sleeps are already precise.
#pragma once

#include "minwindef.h"

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0
#define TIMERR_BASE 96
#define TIMERR_NOCANDO (TIMERR_BASE + 1)

extern "C" {
DWORD WINAPI timeGetTime(void);
// uPeriod 0 gives TIMERR_NOCANDO, as on Windows; every other period TIMERR_NOERROR.
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
MMRESULT WINAPI timeEndPeriod(UINT uPeriod);
}
