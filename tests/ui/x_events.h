// Synthetic X input for window tests under Xvfb (XTest is not available): button and motion
// events sent to a window with XSendEvent, which the window's event loop reads like real input.
#pragma once

#include <X11/Xlib.h>

#include <cstdlib>

namespace uitest {

// True when an X display is at hand (xvfb-run gives each run one); the window tests skip without.
inline bool haveXDisplay() {
  const char *display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

class XEventSender {
 public:
  XEventSender() : display(XOpenDisplay(nullptr)) {}
  ~XEventSender() {
    if (display != nullptr) XCloseDisplay(display);
  }
  XEventSender(const XEventSender &) = delete;
  XEventSender &operator=(const XEventSender &) = delete;
  bool ok() const { return display != nullptr; }

  void button(unsigned long window, bool press, int x, int y) {
    XEvent event{};
    event.xbutton.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = display;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = Button1;
    event.xbutton.state = press ? 0 : Button1Mask;
    event.xbutton.same_screen = True;
    XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
    XFlush(display);
  }

  void motion(unsigned long window, int x, int y, bool leftDown) {
    XEvent event{};
    event.xmotion.type = MotionNotify;
    event.xmotion.display = display;
    event.xmotion.window = window;
    event.xmotion.root = DefaultRootWindow(display);
    event.xmotion.x = x;
    event.xmotion.y = y;
    event.xmotion.state = leftDown ? Button1Mask : 0;
    event.xmotion.same_screen = True;
    XSendEvent(display, window, True, PointerMotionMask, &event);
    XFlush(display);
  }

  void closeBox(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }

 private:
  Display *display;
};

}  // namespace uitest
