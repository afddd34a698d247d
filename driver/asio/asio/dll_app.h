// The DLL's application object. On load it creates the wrapper table lock and starts GDI+ (which
// the settings dialog draws with); on unload it tells the status monitor thread to end, waits up to a
// second, and takes both down again.
#pragma once

#include <afxwin.h>
#include <windows.h>
// GDI+ needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out of windows.h.
#include <objbase.h>
#include <gdiplus.h>

class ADllApp : public CWinApp {
 public:
  BOOL InitInstance() override;
  int ExitInstance() override;

  // Set once the DLL unloads; the status monitor thread ends when it sees it.
  static bool isShuttingDown();

 private:
  ULONG_PTR gdiplusToken = 0;
  bool gdiplusStarted = false;
  Gdiplus::GdiplusStartupOutput gdiplusOutput;
  ULONG_PTR gdiplusHookToken = 0;
  bool gdiplusHooked = false;
};

extern ADllApp theApp;
