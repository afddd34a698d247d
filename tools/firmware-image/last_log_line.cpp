#include "last_log_line.h"

#include <cstdarg>
#include <cstdio>

#include "diagnostics/debug_log.h"

namespace {
char gLastLine[512];
}

const char *lastFirmwareLogLine() { return gLastLine; }

void uDebugLogLine(int, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(gLastLine, sizeof gLastLine, format, args);
  va_end(args);
}

void uDebugLogPiece(int, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(gLastLine, sizeof gLastLine, format, args);
  va_end(args);
}
