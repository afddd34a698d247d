// The registry of live windows: handles are checked against it before another thread uses them.
#include <algorithm>
#include <set>

#include "window.h"

namespace uisim {
namespace {

struct Registry {
  std::mutex lock;
  std::set<Window *> live;
  Window *newestTop = nullptr;
  std::condition_variable topShown;
};

Registry &registry() {
  static Registry r;
  return r;
}

}  // namespace

Window *createWindowRecord(CWnd *wnd, Window *parent, DWORD style, const RECT &rect, UINT id) {
  auto *window = new Window;
  window->wnd = wnd;
  window->parent = parent;
  window->style = style;
  window->rect = rect;
  window->id = id;
  window->visible = (style & WS_VISIBLE) != 0;
  if (parent == nullptr) {
    window->queue = std::make_unique<MessageQueue>();
  } else {
    parent->top()->children.push_back(window);
  }
  Registry &r = registry();
  std::lock_guard guard(r.lock);
  r.live.insert(window);
  return window;
}

void destroyWindowRecord(Window *window) {
  Registry &r = registry();
  {
    std::lock_guard guard(r.lock);
    r.live.erase(window);
    if (r.newestTop == window) r.newestTop = nullptr;
    if (window->parent != nullptr) {
      auto &siblings = window->parent->top()->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    for (Window *child : window->children) child->parent = nullptr;
  }
  if (window->surface != nullptr) cairo_surface_destroy(window->surface);
  delete window;
}

bool withLiveWindow(HWND hwnd, const std::function<void(Window &)> &f) {
  Registry &r = registry();
  std::lock_guard guard(r.lock);
  auto *window = reinterpret_cast<Window *>(hwnd);
  if (r.live.count(window) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  f(*window);
  return true;
}

Window *fromHandle(HWND hwnd) { return reinterpret_cast<Window *>(hwnd); }

HWND handleOf(Window *window) { return reinterpret_cast<HWND>(window); }

Window *newestTopWindow() {
  Registry &r = registry();
  std::lock_guard guard(r.lock);
  return r.newestTop;
}

void announceTopWindow(Window *window) {
  Registry &r = registry();
  {
    std::lock_guard guard(r.lock);
    r.newestTop = window;
  }
  r.topShown.notify_all();
}

HWND waitForNewestTop(int timeoutMs) {
  Registry &r = registry();
  std::unique_lock guard(r.lock);
  r.topShown.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return r.newestTop != nullptr; });
  return handleOf(r.newestTop);
}

}  // namespace uisim
