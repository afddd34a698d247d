// Runs one device-wrapper scenario in a fresh process whose debug log is on (the test prepares the
// marker and the log folder in its root). GDI+ calls are written into the same log, so the test
// sees them in order with the DLL's own lines. Exit code 0 when every call returned what the
// scenario expects.
#include <cstring>
#include <string>

#include "asio/device_wrapper.h"
#include "diagnostics/debug_log.h"
#include "uisim/gdiplus_journal.h"

namespace {

void logGdiplusEvent(const char *event) { uDebugLogLine(1, "[gdiplus] %s", event); }

bool getAsioInfoIoControl(DeviceInterfaceWrapper *wrapper) {
  uint64_t address = 0;
  return uWrappedDeviceIoControl(wrapper, kIoCtlGetAsioInfo, nullptr, 0, &address, sizeof address);
}

int runScenario(const std::string &scenario) {
  if (scenario == "load") return 0;
  if (scenario == "open-close") {
    DeviceInterfaceWrapper *wrapper = uQuilAudioOpen();
    if (wrapper == nullptr) return 10;
    uDeleteDeviceInterfaceWrapper(wrapper);
    return 0;
  }
  if (scenario == "exit-with-open-wrapper") return uQuilAudioOpen() != nullptr ? 0 : 10;
  if (scenario == "null-wrapper") {
    bool sent = uWrappedDeviceIoControl(nullptr, kIoCtlGetClientId, nullptr, 0, nullptr, 0);
    uDeleteDeviceInterfaceWrapper(nullptr);
    return !sent && uGetAsioInfo(nullptr) == nullptr && uCloseDeviceHandle(nullptr) == 0 ? 0 : 10;
  }
  if (scenario == "no-reopen" || scenario == "reopen-each-attempt") {
    DeviceInterfaceWrapper *wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
    if (wrapper == nullptr) return 10;
    if (scenario == "no-reopen") uSetNoReopen(wrapper);
    bool sent = getAsioInfoIoControl(wrapper);
    uDeleteDeviceInterfaceWrapper(wrapper);
    return sent ? 11 : 0;
  }
  if (scenario == "deleted-wrapper") {
    DeviceInterfaceWrapper *wrapper = uQuilAudioOpen();
    if (wrapper == nullptr) return 10;
    uDeleteDeviceInterfaceWrapper(wrapper);
    uDebugLogLine(1, "[peer] deleted");
    return getAsioInfoIoControl(wrapper) ? 11 : 0;
  }
  if (scenario == "trace-names") {
    DeviceInterfaceWrapper *wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
    if (wrapper == nullptr) return 10;
    uSetNoReopen(wrapper);
    DeviceMessageIn set{72, kDevMsgSet, {}};
    DeviceMessageIn get{9, kDevMsgGet, {}};
    DeviceMessageOut out{};
    const DWORD plainCodes[] = {kIoCtlGetClientId, kIoCtlInitBuffers, kIoCtlDisposeOfBuffers, kIoCtlSetupMidiEvent};
    bool anySent = uWrappedDeviceIoControl(wrapper, kIoCtlDeviceMessage, &set, sizeof set, &out, sizeof out) ||
                   uWrappedDeviceIoControl(wrapper, kIoCtlDeviceMessage, &get, sizeof get, &out, sizeof out);
    for (DWORD code : plainCodes) anySent = uWrappedDeviceIoControl(wrapper, code, nullptr, 0, nullptr, 0) || anySent;
    uDeleteDeviceInterfaceWrapper(wrapper);
    return anySent ? 11 : 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  for (const std::string &event : uisim::gdiplusJournal().events) logGdiplusEvent(event.c_str());
  uisim::setGdiplusObserver(logGdiplusEvent);
  return runScenario(argv[1]);
}
