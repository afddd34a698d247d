// A client process of the device for the cross-process tests. It runs the steps given on its
// command line in order, appends one line per step to <root>/<name>.log, and at each "pause"
// signals the named event "<name>.ready" and waits for "<name>.go" (so the test can act on the
// host in between, or kill it there).
//
//   host_client_peer <name> step...
//   steps: open | init | pattern:<byte> | readrecord | clientid | dispose | waitevent | gone |
//          negotiate | register | close | pause | info | midievent:<access> | waitstop |
//          sleepcontrols | stream
//   stream: as the DLL's streaming thread, block size 128 frames (message 72) and audio (message 8).
//   waitstop: waits on the buffer-ready event until a wake finds streaming disabled, and reads
//             deviceGone right after that very wake.
//   midievent:<access>: kIoCtlSetupMidiEvent with a handle of a named event opened with only
//             that access (decimal).
//   sleepcontrols: client id, shared record and device messages 65 GET and 69 GET, each timed.
#include <windows.h>

#include "first_interface.h"
#include "vorflux/driver_interface.h"

#include <algorithm>
#include <chrono>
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

DWORD errorOf(BOOL ok) { return ok ? 0u : GetLastError(); }

// One I/O control, timed in milliseconds.
DWORD timedControl(HANDLE device, DWORD code, const void *in, DWORD inLength, void *out, DWORD outLength,
                   double *worstMs) {
  DWORD returned = 0;
  auto start = std::chrono::steady_clock::now();
  BOOL ok = DeviceIoControl(device, code, const_cast<void *>(in), inLength, out, outLength, &returned, nullptr);
  DWORD error = errorOf(ok);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  *worstMs = std::max(*worstMs, ms);
  return error;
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
    } else if (step == "info") {
      uint64_t address = 0;
      BOOL ok = DeviceIoControl(device, kIoCtlGetAsioInfo, nullptr, 0, &address, sizeof(address), &returned, nullptr);
      const auto *info = reinterpret_cast<const AsioInfo *>(address);
      std::snprintf(line, sizeof(line), "info error=%u deviceGone=%u", errorOf(ok), ok && info ? info->deviceGone : 9u);
    } else if (step.rfind("midievent:", 0) == 0) {
      const DWORD access = static_cast<DWORD>(std::strtoul(step.c_str() + 10, nullptr, 10));
      const std::string eventName = name + ".midi";
      HANDLE created = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
      HANDLE opened = OpenEventA(access, FALSE, eventName.c_str());
      uint64_t handle = reinterpret_cast<uint64_t>(opened);
      BOOL ok = DeviceIoControl(device, kIoCtlSetupMidiEvent, &handle, sizeof(handle), nullptr, 0, &returned, nullptr);
      std::snprintf(line, sizeof(line), "midievent error=%u", errorOf(ok));
      CloseHandle(opened);
      CloseHandle(created);
    } else if (step == "stream") {
      DeviceMessageIn messages[] = {{kDevMsgBlockSamples, kDevMsgSet, {}}, {kDevMsgClientStreaming, kDevMsgSet, {}}};
      const uint32_t values[] = {128, 1};
      DWORD error = 0;
      for (int m = 0; m < 2 && error == 0; ++m) {
        std::memcpy(messages[m].value, &values[m], sizeof(values[m]));
        DeviceMessageOut reply{};
        error = errorOf(DeviceIoControl(device, kIoCtlDeviceMessage, &messages[m], sizeof(messages[m]), &reply,
                                        sizeof(reply), &returned, nullptr));
      }
      std::snprintf(line, sizeof(line), "stream error=%u", error);
    } else if (step == "waitstop") {
      const auto *info = reinterpret_cast<const AsioInfo *>(buffers.asioInfo);
      DWORD result = WAIT_TIMEOUT;
      unsigned wakes = 0, gone = 9, streaming = 9;
      for (int i = 0; i < 100000; ++i) {
        result = WaitForSingleObject(bufferEvent, 10000);
        if (result != WAIT_OBJECT_0) break;
        ++wakes;
        streaming = info->isStreamingEnabled;
        gone = info->deviceGone;  // read right after the wake that ended streaming
        if (streaming == 0) break;
      }
      std::snprintf(line, sizeof(line), "waitstop result=%u wakes=%u deviceGone=%u streaming=%u", result, wakes, gone,
                    streaming);
    } else if (step == "sleepcontrols") {
      double worstMs = 0;
      uint32_t id = 0;
      uint64_t address = 0;
      DeviceMessageIn get65{65, kDevMsgGet, {}};
      DeviceMessageIn get69{69, kDevMsgGet, {}};
      DeviceMessageOut reply{};
      DWORD idError = timedControl(device, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &worstMs);
      DWORD infoError = timedControl(device, kIoCtlGetAsioInfo, nullptr, 0, &address, sizeof(address), &worstMs);
      DWORD get65Error = timedControl(device, kIoCtlDeviceMessage, &get65, sizeof(get65), &reply, sizeof(reply), &worstMs);
      DWORD get69Error = timedControl(device, kIoCtlDeviceMessage, &get69, sizeof(get69), &reply, sizeof(reply), &worstMs);
      std::snprintf(line, sizeof(line), "sleepcontrols clientid=%u info=%u get65=%u get69=%u worstms=%.1f", idError,
                    infoError, get65Error, get69Error, worstMs);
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
