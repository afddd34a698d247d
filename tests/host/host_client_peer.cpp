// A client process of the device for the cross-process tests. It runs the steps given on its
// command line in order, appends one line per step to <root>/<name>.log, and at each "pause"
// signals the named event "<name>.ready" and waits for "<name>.go" (so the test can act on the
// host in between, or kill it there).
//
//   host_client_peer <name> step...
//   steps: open | init | pattern:<byte> | readrecord | clientid | dispose | waitevent | gone |
//          negotiate | register | close | pause
#include <windows.h>

#include "first_interface.h"
#include "vorflux/driver_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string logPath(const std::string &name) { return std::string(getenv("ZEROVANTA_ROOT")) + "/" + name + ".log"; }

void logLine(const std::string &name, const std::string &line) {
  FILE *f = std::fopen(logPath(name).c_str(), "a");
  if (!f) std::exit(3);
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || !getenv("ZEROVANTA_ROOT")) return 2;
  const std::string name = argv[1];
  HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, (name + ".ready").c_str());
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, (name + ".go").c_str());
  HANDLE device = INVALID_HANDLE_VALUE;
  HANDLE bufferEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  InitBuffersOut buffers{};
  char line[256];

  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    DWORD returned = 0;
    if (step == "open") {
      device = hosttest::openFirstInterface();
      std::snprintf(line, sizeof(line), "open %s error=%u", device == INVALID_HANDLE_VALUE ? "failed" : "ok",
                    device == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
    } else if (step == "init") {
      InitBuffersIn in{reinterpret_cast<uint64_t>(bufferEvent)};
      BOOL ok = DeviceIoControl(device, kIoCtlInitBuffers, &in, sizeof(in), &buffers, sizeof(buffers), &returned,
                                nullptr);
      std::snprintf(line, sizeof(line), "init error=%u slot=%u record=%llx info=%llx", ok ? 0u : GetLastError(),
                    buffers.clientSlot, static_cast<unsigned long long>(buffers.recordBuffer),
                    static_cast<unsigned long long>(buffers.asioInfo));
    } else if (step.rfind("pattern:", 0) == 0) {
      int value = std::atoi(step.c_str() + 8);
      std::memset(reinterpret_cast<void *>(buffers.recordBuffer), value, 4096);
      std::snprintf(line, sizeof(line), "pattern %d", value);
    } else if (step == "readrecord") {
      const auto *record = reinterpret_cast<const uint8_t *>(buffers.recordBuffer);
      std::snprintf(line, sizeof(line), "record first=%u last=%u", record[0], record[4095]);
    } else if (step == "clientid") {
      uint32_t id = 0;
      BOOL ok = DeviceIoControl(device, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &returned, nullptr);
      std::snprintf(line, sizeof(line), "clientid error=%u id=%u", ok ? 0u : GetLastError(), id);
    } else if (step == "dispose") {
      BOOL ok = DeviceIoControl(device, kIoCtlDisposeOfBuffers, nullptr, 0, nullptr, 0, &returned, nullptr);
      std::snprintf(line, sizeof(line), "dispose error=%u", ok ? 0u : GetLastError());
    } else if (step == "waitevent") {
      DWORD result = WaitForSingleObject(bufferEvent, 10000);
      std::snprintf(line, sizeof(line), "waitevent result=%u", result);
    } else if (step == "gone") {
      const auto *info = reinterpret_cast<const AsioInfo *>(buffers.asioInfo);
      std::snprintf(line, sizeof(line), "gone deviceGone=%u streaming=%u", info->deviceGone, info->isStreamingEnabled);
    } else if (step == "negotiate") {
      // As the DLL negotiates: the thread's priority alternates between calls, the last commits.
      NegotiatePriorityOut out{};
      BOOL ok = FALSE;
      for (uint32_t call = 0; call < 20; ++call) {
        SetThreadPriority(GetCurrentThread(), call % 2 ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_TIME_CRITICAL);
        NegotiatePriorityIn in{1, call == 19 ? 1u : 0u};
        ok = DeviceIoControl(device, kIoCtlNegotiateThreadPriority, &in, sizeof(in), &out, sizeof(out), &returned,
                             nullptr);
        if (!ok) break;
      }
      std::snprintf(line, sizeof(line), "negotiate error=%u offset=%u advanced=%u", ok ? 0u : GetLastError(),
                    out.offset, out.advanced);
    } else if (step == "register") {
      BOOL ok = DeviceIoControl(device, kIoCtlRegisterPriorityThread, nullptr, 0, nullptr, 0, &returned, nullptr);
      std::snprintf(line, sizeof(line), "register error=%u", ok ? 0u : GetLastError());
    } else if (step == "close") {
      std::snprintf(line, sizeof(line), "close result=%s", CloseHandle(device) ? "ok" : "failed");
      device = INVALID_HANDLE_VALUE;
    } else if (step == "pause") {
      SetEvent(ready);
      if (WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 4;
      continue;
    } else {
      return 2;
    }
    logLine(name, line);
  }
  SetEvent(ready);
  return 0;
}
