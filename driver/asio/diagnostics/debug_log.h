// The DLL's trace file. Off unless the marker "c:\temp\QuilEnableDebugLog.flag" exists at the first
// message; then every message of a level at or below the log level goes, one flushed piece at a
// time, to "c:\temp\QuilAsioLog\QuilAsioLogDLL_<pid>.log". The kernel driver and the applet do not
// log.
#pragma once

// Writes "Zerovanta: " + the formatted message + "\n" when the log level is at least `level`.
void uDebugLogLine(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Writes one formatted piece with no prefix and no newline (value dumps, statistics tables).
void uDebugLogPiece(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The one open attempt of the process; later calls return at once.
void uDebugLogOpen();

// The status monitor's one-time test, when it first obtains the shared status record: without the
// marker file the log level drops to 0 for the rest of the process.
void uDebugLogSilenceUnlessMarker();

// The log file's full name ("" until an open was attempted with the marker present), for the log
// monitor script.
const char *uDebugLogPath();

// True while the log file is open (the statistics thread only runs then).
bool uDebugLogIsOpen();
