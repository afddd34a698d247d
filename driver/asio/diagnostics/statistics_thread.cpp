// The statistics thread: samples the driver's streaming statistics once a second into the log.
#include "diagnostics/statistics_thread.h"

#include <atomic>
#include <cstring>

#include "asio/asio_driver.h"
#include "asio/device_wrapper.h"
#include "diagnostics/debug_log.h"
#include "diagnostics/statistics_report.h"
#include "vorflux/asio_info_access.h"

namespace {

// Polls every 100 ms while the host is not streaming, so a new run is noticed quickly.
constexpr DWORD kStoppedPollMs = 100;
constexpr DWORD kNoRecordSleepMs = 1000;
constexpr DWORD kSamplePeriodMs = 1000;
constexpr DWORD kStopWaitMs = 2000;

// Shared by every statistics thread of the process.
StatisticsTotals gTotals;

}  // namespace

DWORD WINAPI uAsioDebugLogThread(LPVOID parameter) {
  auto *asio = static_cast<AAsio *>(parameter);
  uDebugLogLine(2, "Starting debug log thread, creating device handle");
  DeviceInterfaceWrapper *wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
  if (wrapper == nullptr) {
    uDebugLogLine(1, "uAsioDebugLogThread: Bad handle from OpenUsbDevice");
  } else {
    // Set again whenever streaming stops, so the first sample after each restart starts the totals
    // again.
    bool firstSample = true;
    ULONG sample[kStatsWords] = {};
    // The loop ends once the driver object is no longer initialised; that is what lets
    // uStopAsioDebugLogThread's wait finish.
    while (asio->isInitialized()) {
      if (!asio->isStarted()) {
        firstSample = true;
        Sleep(kStoppedPollMs);
        continue;
      }
      AsioInfo *info = uGetAsioInfo(wrapper);
      if (info == nullptr) {
        Sleep(kNoRecordSleepMs);
        continue;
      }
      // Copies the statistics out of the shared record and clears them there, so each sample
      // covers about one second.
      asioinfo::takeStats(info, sample);
      uAccumulateStatistics(gTotals, sample, firstSample);
      firstSample = false;
      uWriteStatisticsReport(gTotals, sample);
      Sleep(kSamplePeriodMs);
    }
  }
  uDeleteDeviceInterfaceWrapper(wrapper);
  return 0;
}

bool uStartAsioDebugLogThread(AAsio *asio, HANDLE *thread) {
  *thread = nullptr;
  // No thread when the debug log is closed; *thread then stays null, which uStopAsioDebugLogThread
  // accepts.
  if (!uDebugLogIsOpen()) return false;
  *thread = CreateThread(nullptr, 0, uAsioDebugLogThread, asio, 0, nullptr);
  return *thread != nullptr;
}

void uStopAsioDebugLogThread(HANDLE *thread) {
  if (*thread == nullptr) return;
  // Returns when the thread ends or after 2000 ms, whichever comes first; the handle is closed in
  // both cases.
  WaitForSingleObject(*thread, kStopWaitMs);
  CloseHandle(*thread);
  *thread = nullptr;
}
