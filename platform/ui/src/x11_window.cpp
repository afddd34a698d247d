// The X11 side of a top-level window: one connection per window, used only by the window's
// thread. The window shows the composed frame; input arrives as X events, also ones that other
// programs send with XSendEvent, and becomes window messages. Headless windows have no link.
// clang-format off
#include "window.h"
#include "uisim/ui_driver.h"
// clang-format on
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace uisim {

struct XWindowLink {
  Display *display = nullptr;
  ::Window window = 0;
  Atom deleteWindow = 0;
  bool buttonDown = false;
};

Window::Window() = default;
Window::~Window() = default;

namespace {

// -1: not decided yet (the environment decides), 0: with a display, 1: headless.
std::atomic<int> gHeadless{-1};

}  // namespace

void setHeadless(bool on) { gHeadless.store(on ? 1 : 0); }

bool headless() {
  int mode = gHeadless.load();
  if (mode < 0) {
    const char *forced = std::getenv("ZEROVANTA_UI_HEADLESS");
    const char *display = std::getenv("DISPLAY");
    mode = (forced != nullptr && std::strcmp(forced, "0") != 0) || display == nullptr || *display == '\0' ? 1 : 0;
  }
  return mode == 1;
}

bool openXWindow(Window &top) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  auto link = std::make_unique<XWindowLink>();
  link->display = display;
  const int screen = DefaultScreen(display);
  link->window = XCreateSimpleWindow(display, RootWindow(display, screen), top.rect.left, top.rect.top,
                                     static_cast<unsigned>(std::max(top.width(), 1)),
                                     static_cast<unsigned>(std::max(top.height(), 1)), 0, BlackPixel(display, screen),
                                     BlackPixel(display, screen));
  XSelectInput(display, link->window,
               ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   StructureNotifyMask);
  link->deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, link->window, &link->deleteWindow, 1);
  top.x = std::move(link);
  setXWindowTitle(top);
  resizeXWindow(top);
  XMapWindow(display, top.x->window);
  XFlush(display);
  return true;
}

void closeXWindow(Window &top) {
  if (!top.x) return;
  XDestroyWindow(top.x->display, top.x->window);
  XCloseDisplay(top.x->display);
  top.x.reset();
}

void setXWindowTitle(Window &top) {
  if (!top.x) return;
  XStoreName(top.x->display, top.x->window, top.text.c_str());
  XFlush(top.x->display);
}

void resizeXWindow(Window &top) {
  if (!top.x) return;
  // A dialog has a fixed size: the window manager is told so.
  XSizeHints *hints = XAllocSizeHints();
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = std::max(top.width(), 1);
  hints->min_height = hints->max_height = std::max(top.height(), 1);
  XSetWMNormalHints(top.x->display, top.x->window, hints);
  XFree(hints);
  XResizeWindow(top.x->display, top.x->window, static_cast<unsigned>(std::max(top.width(), 1)),
                static_cast<unsigned>(std::max(top.height(), 1)));
  XFlush(top.x->display);
}

void presentXWindow(Window &top) {
  if (!top.x) return;
  Display *display = top.x->display;
  cairo_surface_t *target = cairo_xlib_surface_create(display, top.x->window, DefaultVisual(display, DefaultScreen(display)),
                                                      top.width(), top.height());
  cairo_surface_t *frame = composeFrame(top);
  cairo_t *cr = cairo_create(target);
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(frame);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  XFlush(display);
}

int xConnectionFd(Window &top) { return top.x ? ConnectionNumber(top.x->display) : -1; }

void drainXEvents(Window &top) {
  Display *display = top.x->display;
  while (top.x && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) presentXWindow(top);
        break;
      case ButtonPress:
      case ButtonRelease: {
        if (event.xbutton.button != Button1) break;
        const bool down = event.type == ButtonPress;
        top.x->buttonDown = down;
        postMessageTo(top, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? MK_LBUTTON : 0,
                      MAKELONG(event.xbutton.x, event.xbutton.y));
        break;
      }
      case MotionNotify: {
        const bool down = (event.xmotion.state & Button1Mask) != 0;
        postMessageTo(top, WM_MOUSEMOVE, down ? MK_LBUTTON : 0, MAKELONG(event.xmotion.x, event.xmotion.y));
        break;
      }
      case KeyPress: {
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        if (key == XK_Escape) postMessageTo(top, WM_COMMAND, IDCANCEL, 0);
        break;
      }
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == top.x->deleteWindow) postMessageTo(top, WM_CLOSE, 0, 0);
        break;
      default:
        break;
    }
  }
}

unsigned long nativeWindowId(HWND hwnd) {
  unsigned long id = 0;
  withLiveWindow(hwnd, [&](Window &window) {
    Window &top = *window.top();
    if (top.x) id = top.x->window;
  });
  return id;
}

}  // namespace uisim
