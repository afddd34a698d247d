#include "diagnostics/debug_log.h"

#include <windows.h>
#include <share.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

const char kMarkerPath[] = "c:\\temp\\QuilEnableDebugLog.flag";
const char kLogPathFormat[] = "c:\\temp\\QuilAsioLog\\QuilAsioLogDLL_%06x.log";
const char kLinePrefix[] = "Zerovanta: ";

enum OpenState : int { kNotAttempted = 0, kOpening = 1, kAttempted = 2 };

// Process-wide state. The level is only ever 2 or 0, read without a lock on every message: one
// comparison is all a message costs while logging is off.
std::atomic<int> gLogLevel{2};
std::atomic<int> gOpenState{kNotAttempted};
char gLogPath[MAX_PATH];
std::atomic<FILE *> gLogFile{nullptr};

// Writes one flushed piece if the level lets it through; false when the level stops it, so that
// the rest of a line is not written either.
bool writePiece(int level, const char *format, va_list args) {
  if (gLogLevel.load(std::memory_order_relaxed) < level) return false;
  if (gOpenState.load(std::memory_order_acquire) != kAttempted) uDebugLogOpen();
  FILE *file = gLogFile.load(std::memory_order_acquire);
  if (file == nullptr) return true;
  vfprintf(file, format, args);
  fflush(file);
  return true;
}

bool writeText(int level, const char *text) {
  if (gLogLevel.load(std::memory_order_relaxed) < level) return false;
  if (gOpenState.load(std::memory_order_acquire) != kAttempted) uDebugLogOpen();
  FILE *file = gLogFile.load(std::memory_order_acquire);
  if (file == nullptr) return true;
  fputs(text, file);
  fflush(file);
  return true;
}

}  // namespace

void uDebugLogOpen() {
  int expected = kNotAttempted;
  if (!gOpenState.compare_exchange_strong(expected, kOpening, std::memory_order_acq_rel)) {
    // Another thread is opening: its first messages wait for the file rather than losing lines.
    while (gOpenState.load(std::memory_order_acquire) != kAttempted) Sleep(0);
    return;
  }
  if (GetFileAttributesA(kMarkerPath) != INVALID_FILE_ATTRIBUTES) {
    snprintf(gLogPath, sizeof gLogPath, kLogPathFormat, static_cast<unsigned>(GetCurrentProcessId()));
    // Text mode stores "\n" as CR LF; shared so that support tools can read the file while it grows.
    gLogFile.store(_fsopen(gLogPath, "w", _SH_DENYNO), std::memory_order_release);
  }
  gOpenState.store(kAttempted, std::memory_order_release);
}

void uDebugLogLine(int level, const char *format, ...) {
  if (!writeText(level, kLinePrefix)) return;
  va_list args;
  va_start(args, format);
  bool written = writePiece(level, format, args);
  va_end(args);
  if (written) writeText(level, "\n");
}

void uDebugLogPiece(int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  writePiece(level, format, args);
  va_end(args);
}

void uDebugLogSilenceUnlessMarker() {
  if (!PathFileExistsA(kMarkerPath)) gLogLevel.store(0, std::memory_order_relaxed);
}

const char *uDebugLogPath() { return gLogPath; }

bool uDebugLogIsOpen() { return gLogFile.load(std::memory_order_acquire) != nullptr; }
