#include "asio/dll_app.h"

#include <atomic>

#include "asio/device_wrapper.h"
#include "control/status_monitor.h"
#include "diagnostics/debug_log.h"

namespace {

// Static storage rather than a member: the monitor thread may still read it while theApp is
// being destroyed.
std::atomic<bool> gShuttingDown{false};

// Longest wait for the status monitor thread to notice the shutdown before the table lock goes.
constexpr DWORD kMonitorShutdownGraceMs = 1000;

}  // namespace

ADllApp theApp;

bool ADllApp::isShuttingDown() { return gShuttingDown.load(std::memory_order_acquire); }

BOOL ADllApp::InitInstance() {
  CWinApp::InitInstance();
  uDebugLogLine(1, "Creating critical section");
  uInitializeWrapperTableLock();

  // Version 1, no debug callback, no GDI+ background thread (we drive its notification hook
  // ourselves), external codecs allowed.
  Gdiplus::GdiplusStartupInput input(nullptr, TRUE, FALSE);
  Gdiplus::Status status = Gdiplus::GdiplusStartup(&gdiplusToken, &input, &gdiplusOutput);
  gdiplusStarted = status == Gdiplus::Ok;
  if (!gdiplusStarted) {
    uDebugLogLine(1, "Failed to start GDI plus, status %d", static_cast<int>(status));
  } else if (gdiplusOutput.NotificationHook != nullptr) {
    gdiplusHooked = gdiplusOutput.NotificationHook(&gdiplusHookToken) == Gdiplus::Ok;
  }
  return TRUE;
}

int ADllApp::ExitInstance() {
  gShuttingDown.store(true, std::memory_order_release);
  uWaitForMonitorThreadsToEnd(kMonitorShutdownGraceMs);
  uDebugLogLine(1, "Deleting critical section");
  uDeleteWrapperTableLock();
  uDebugLogLine(1, "Before shut down GDI plus");
  if (gdiplusHooked) gdiplusOutput.NotificationUnhook(gdiplusHookToken);
  if (gdiplusStarted) Gdiplus::GdiplusShutdown(gdiplusToken);
  gdiplusHooked = false;
  gdiplusStarted = false;
  uDebugLogLine(1, "After shut down GDI plus");
  return CWinApp::ExitInstance();
}
