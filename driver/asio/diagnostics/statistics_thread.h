// The statistics thread: while the debug log is open and the host streams, it copies the kernel
// driver's streaming statistics out of the shared record once a second (clearing them there),
// adds them to the process's totals and writes both tables into the debug log.
#pragma once

#include <windows.h>

class AAsio;

// Thread procedure; the argument is the AAsio whose streaming thread started it. It runs while
// the object is initialised and idles (100 ms polls) while it is not started. Returns 0.
DWORD WINAPI uAsioDebugLogThread(LPVOID asio);

// Called by the streaming thread once per run: starts uAsioDebugLogThread for asio only while the
// debug log file is open. True when a thread was started; *thread then holds its handle, else null.
bool uStartAsioDebugLogThread(AAsio *asio, HANDLE *thread);

// Called by the streaming thread when it ends (after the object stopped being initialised, so
// the statistics thread leaves its loop): waits at most 2000 ms for the thread, closes the handle
// and sets *thread to null. A null *thread is accepted.
void uStopAsioDebugLogThread(HANDLE *thread);
