// The stand-in's API for tests and tools (uisim/ui_driver.h).
#include "uisim/ui_driver.h"

#include <chrono>
#include <memory>

#include "window.h"

namespace uisim {

HWND waitForNewestTop(int timeoutMs);

HWND waitForTopWindow(int timeoutMs) { return waitForNewestTop(timeoutMs); }

bool postMouse(HWND hwnd, UINT message, int x, int y, bool leftDown) {
  bool posted = false;
  withLiveWindow(hwnd, [&](Window &window) {
    posted = postMessageTo(*window.top(), message, leftDown ? MK_LBUTTON : 0, MAKELONG(x, y));
  });
  return posted;
}

bool postClose(HWND hwnd) {
  bool posted = false;
  withLiveWindow(hwnd, [&](Window &window) { posted = postMessageTo(*window.top(), WM_CLOSE, 0, 0); });
  return posted;
}

bool waitUntilIdle(HWND hwnd, int timeoutMs) {
  MessageQueue *queue = nullptr;
  uint64_t ticket = 0;
  // The queue outlives the registry entry only while the loop runs; the wait holds no reference
  // beyond that because DoModal waits for nobody: a window that ends reports ended first.
  std::shared_ptr<bool> alive;
  if (!withLiveWindow(hwnd, [&](Window &window) {
        queue = window.top()->queue.get();
        if (queue == nullptr) return;
        std::lock_guard guard(queue->lock);
        ticket = ++queue->idleRequested;
        wakeLoop(*queue);
      })) {
    return true;
  }
  if (queue == nullptr) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool done = false;
    if (!withLiveWindow(hwnd, [&](Window &window) {
          MessageQueue &q = *window.top()->queue;
          std::unique_lock guard(q.lock);
          done = q.ended || q.idleReached >= ticket;
        })) {
      return true;
    }
    if (done) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool saveWindowImage(HWND hwnd, const std::string &pngPath, int timeoutMs) {
  auto result = std::make_shared<int>(-1);  // -1 pending, 0 failed, 1 written
  auto doneLock = std::make_shared<std::mutex>();
  auto doneSignal = std::make_shared<std::condition_variable>();
  if (!withLiveWindow(hwnd, [&](Window &window) {
        Window *top = window.top();
        std::lock_guard guard(top->queue->lock);
        top->queue->tasks.push_back([top, pngPath, result, doneLock, doneSignal] {
          cairo_surface_t *frame = composeFrame(*top);
          const bool written = cairo_surface_write_to_png(frame, pngPath.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(frame);
          {
            std::lock_guard g(*doneLock);
            *result = written ? 1 : 0;
          }
          doneSignal->notify_all();
        });
        wakeLoop(*top->queue);
      })) {
    return false;
  }
  std::unique_lock guard(*doneLock);
  doneSignal->wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return *result >= 0; });
  return *result == 1;
}

}  // namespace uisim
