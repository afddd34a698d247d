// DbgPrintEx: the kernel debugger's print, here a bounded store of the last lines (fixed size, so
// printing allocates nothing) and, when the environment variable KMSIM_DEBUG_PRINT is set to
// anything but "0", a copy on stderr.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kmsim/debug_output.h"
#include "wdm.h"

namespace {

constexpr size_t kLineBytes = 256;

struct DebugOutput {
  std::mutex mutex;
  char lines[kmsim::kDebugOutputLines][kLineBytes] = {};
  size_t written = 0;  // lines printed since the last clear
};

DebugOutput &output() {
  static DebugOutput instance;
  return instance;
}

bool copyToStderr() {
  static const bool enabled = [] {
    const char *value = std::getenv("KMSIM_DEBUG_PRINT");
    return value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
  }();
  return enabled;
}

}  // namespace

extern "C" ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) {
  char line[kLineBytes];
  va_list arguments;
  va_start(arguments, Format);
  std::vsnprintf(line, sizeof line, Format, arguments);
  va_end(arguments);
  // One stored line per call; a trailing line end belongs to the call, not to the text.
  size_t length = std::strlen(line);
  while (length != 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';

  DebugOutput &store = output();
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    std::memcpy(store.lines[store.written % kmsim::kDebugOutputLines], line, length + 1);
    store.written += 1;
  }
  if (copyToStderr()) std::fprintf(stderr, "[%lu:%lu] %s\n", static_cast<unsigned long>(ComponentId),
                                   static_cast<unsigned long>(Level), line);
  return STATUS_SUCCESS;
}

namespace kmsim {

std::vector<std::string> debugOutput() {
  DebugOutput &store = output();
  std::lock_guard<std::mutex> lock(store.mutex);
  std::vector<std::string> lines;
  const size_t kept = store.written < kDebugOutputLines ? store.written : kDebugOutputLines;
  for (size_t i = store.written - kept; i < store.written; ++i) lines.emplace_back(store.lines[i % kDebugOutputLines]);
  return lines;
}

void clearDebugOutput() {
  DebugOutput &store = output();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.written = 0;
}

}  // namespace kmsim
