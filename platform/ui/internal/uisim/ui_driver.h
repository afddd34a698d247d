// The class library stand-in's own API for tests and tools: choose headless mode, find the dialog
// a module showed, feed it input through its own message path, wait until it has handled what
// was fed, and save what the window shows as a PNG. Every call may be made from any thread.
#pragma once

#include <windows.h>

#include <string>

namespace uisim {

// Headless windows draw only into their image. Without a call the environment decides:
// ZEROVANTA_UI_HEADLESS set to anything but 0, or no DISPLAY, means headless.
void setHeadless(bool on);

// The newest top-level window (a modal dialog) shown in this process, waiting up to timeoutMs
// for one; null when none appeared.
HWND waitForTopWindow(int timeoutMs);

// A mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE) at client point (x, y), queued
// like input from the display; wParam carries MK_LBUTTON when leftDown. False for a gone window.
bool postMouse(HWND hwnd, UINT message, int x, int y, bool leftDown);
// WM_CLOSE, as the window's close box sends it.
bool postClose(HWND hwnd);

// Waits until the window's thread has handled every message queued before the call and has
// painted what was invalid. False on time-out; true too when the window has ended meanwhile.
bool waitUntilIdle(HWND hwnd, int timeoutMs);

// Writes the window's client area as the screen shows it (open drop-down lists included).
bool saveWindowImage(HWND hwnd, const std::string &pngPath, int timeoutMs = 5000);

// The X11 window id, 0 for a headless window.
unsigned long nativeWindowId(HWND hwnd);

}  // namespace uisim
