// The stand-in's window records. Every window (a dialog, or a combo box inside it) has one; a
// top-level window also owns its message queue, its image (the client area's pixels) and, unless
// headless, its X11 window. HWND is the address of the record; a handle is looked up in the
// registry of live windows before use, so a stale one is refused instead of followed.
#pragma once

#include <afxwin.h>
#include <cairo.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace uisim {

struct XWindowLink;

// Frame of a top-level window around its client area, as a dialog with a caption has one.
inline constexpr int kFrameSide = 3;
inline constexpr int kFrameTop = 26;

struct QueuedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  struct Window *target;  // null: the top-level window
};

struct Timer {
  UINT period;
  uint64_t dueMs;
};

// A top-level window's queue: posted messages, invalidation, timers and work for its thread.
struct MessageQueue {
  MessageQueue();
  ~MessageQueue();
  MessageQueue(const MessageQueue &) = delete;
  MessageQueue &operator=(const MessageQueue &) = delete;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<QueuedMessage> posted;
  std::vector<std::function<void()>> tasks;
  bool invalid = false;
  bool erase = false;
  RECT invalidRect = {0, 0, 0, 0};
  std::map<UINT_PTR, Timer> timers;
  uint64_t idleRequested = 0;  // waiters' tickets
  uint64_t idleReached = 0;    // the last ticket seen at an idle moment
  // The eventfd the loop waits on with the X connection. Open for the queue's whole life, so that
  // a thread waking the loop never writes to a descriptor that is being closed or was reused.
  const int wakeFd;
  uint64_t closeAtMs = 0;      // when set, the loop sends WM_CLOSE then, as a user closing it
  bool ended = false;
};

struct ComboState {
  std::vector<std::string> items;
  int selection = CB_ERR;
  bool dropped = false;
  int itemHeight = 0;  // 0: the default (font height + 2)
  int minVisible = 30;
  int dropHeight = 0;  // the height given with MoveWindow/SetWindowPos: list room
  HFONT font = nullptr;
};

struct Window {
  CWnd *wnd = nullptr;
  Window *parent = nullptr;
  UINT id = 0;
  DWORD style = 0;
  bool visible = false;
  // Top-level: the client area's screen position and size. Child: its rectangle in the parent's
  // client area.
  RECT rect = {0, 0, 0, 0};
  std::string text;
  HICON icons[2] = {nullptr, nullptr};
  HFONT font = nullptr;

  // Top-level only.
  std::unique_ptr<MessageQueue> queue;
  cairo_surface_t *surface = nullptr;
  std::unique_ptr<XWindowLink> x;
  std::vector<Window *> children;
  int endResult = 0;

  // Combo boxes only.
  std::unique_ptr<ComboState> combo;

  Window();
  ~Window();  // where the X link is complete (x11_window.cpp)
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;
  Window *top() { return parent == nullptr ? this : parent->top(); }
  int width() const { return rect.right - rect.left; }
  int height() const { return rect.bottom - rect.top; }
};

// ---- registry ----
Window *createWindowRecord(CWnd *wnd, Window *parent, DWORD style, const RECT &rect, UINT id);
void destroyWindowRecord(Window *window);
// Runs f with the live window of the handle while the registry is held; false for a stale handle.
bool withLiveWindow(HWND hwnd, const std::function<void(Window &)> &f);
Window *fromHandle(HWND hwnd);  // unchecked: the window's own thread only
HWND handleOf(Window *window);
// The most recently shown top-level window, or null.
Window *newestTopWindow();
void announceTopWindow(Window *window);

// ---- queue and loop (message_loop.cpp) ----
void wakeLoop(MessageQueue &queue);
void invalidate(Window &window, const RECT *rect, bool erase);
bool postMessageTo(Window &window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the top-level window's messages until EndDialog.
void runModalLoop(Window &top);
uint64_t nowMs();
// Composes the client image and the open drop-down lists (what the screen shows).
cairo_surface_t *composeFrame(Window &top);

// ---- combo box lists (combo_box.cpp) ----
// Draws the open lists of the window's combo boxes over the frame.
void drawOpenLists(Window &top, cairo_t *cr);
// Mouse input while a list is open goes to the list; true when it took the event.
bool routeMouseToList(Window &top, UINT message, int x, int y);

// ---- X11 (x11_window.cpp) ----
bool headless();
bool openXWindow(Window &top);
void closeXWindow(Window &top);
void presentXWindow(Window &top);
void setXWindowTitle(Window &top);
void resizeXWindow(Window &top);
int xConnectionFd(Window &top);
// Turns pending X events into messages on the queue.
void drainXEvents(Window &top);

// ---- device contexts (device_context.cpp) ----
struct DeviceContext {
  cairo_t *cr = nullptr;
  Window *window = nullptr;
  CDC *owner = nullptr;
  HFONT font = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
};
DeviceContext *dcOf(HDC hdc);
HDC makeDeviceContext(CDC *owner, Window *window, cairo_t *cr);
void freeDeviceContext(HDC hdc);

struct FontObject {
  std::string face;
  double pixelSize;
};
FontObject *fontOf(HFONT font);
HFONT makeFont(const std::string &face, double pixelSize);
// The colour of a stock brush, or false for a brush the stand-in does not know.
bool brushColor(HBRUSH brush, COLORREF &color);
// The system font: 8-point "MS Shell Dlg" (which fontconfig resolves to a sans face).
HFONT systemFont();
// Selects the font's face and size on cr.
void useFont(cairo_t *cr, HFONT font);

}  // namespace uisim
