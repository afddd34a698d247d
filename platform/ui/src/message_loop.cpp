// A top-level window's message loop: posted messages and input first, then work handed to the
// window's thread, then painting, then timers, as Windows orders them. Other threads reach the
// loop only through its queue and wake it with an eventfd; the X connection is read by the
// loop's own thread alone.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "window.h"

namespace uisim {

uint64_t nowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

MessageQueue::MessageQueue() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MessageQueue::~MessageQueue() {
  if (wakeFd >= 0) close(wakeFd);
}

void wakeLoop(MessageQueue &queue) {
  if (queue.wakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(queue.wakeFd, &one, sizeof one);
  }
  queue.changed.notify_all();
}

void invalidate(Window &window, const RECT *rect, bool erase) {
  Window &top = *window.top();
  if (!top.queue) return;
  RECT area = {0, 0, top.width(), top.height()};
  if (rect != nullptr) {
    area = *rect;
    if (window.parent != nullptr) {
      // A child's rectangle is in its own client coordinates.
      area.left += window.rect.left;
      area.right += window.rect.left;
      area.top += window.rect.top;
      area.bottom += window.rect.top;
    }
  }
  MessageQueue &queue = *top.queue;
  {
    std::lock_guard guard(queue.lock);
    if (queue.invalid) {
      queue.invalidRect.left = std::min(queue.invalidRect.left, area.left);
      queue.invalidRect.top = std::min(queue.invalidRect.top, area.top);
      queue.invalidRect.right = std::max(queue.invalidRect.right, area.right);
      queue.invalidRect.bottom = std::max(queue.invalidRect.bottom, area.bottom);
    } else {
      queue.invalidRect = area;
    }
    queue.invalid = true;
    queue.erase = queue.erase || erase;
  }
  wakeLoop(queue);
}

bool postMessageTo(Window &window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window &top = *window.top();
  if (!top.queue) return false;
  {
    std::lock_guard guard(top.queue->lock);
    if (top.queue->ended) return false;
    top.queue->posted.push_back({message, wParam, lParam, window.parent == nullptr ? nullptr : &window});
  }
  wakeLoop(*top.queue);
  return true;
}

namespace {

bool isMouseMessage(UINT message) {
  return message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_MOUSEMOVE;
}

void dispatch(Window &top, const QueuedMessage &m) {
  Window &target = m.target != nullptr ? *m.target : top;
  if (m.target == nullptr && isMouseMessage(m.message)) {
    const CPoint point = CWnd::pointFromLParam(m.lParam);
    if (routeMouseToList(top, m.message, point.x, point.y)) return;
  }
  target.wnd->WindowProc(m.message, m.wParam, m.lParam);
}

void paint(Window &top) {
  top.wnd->WindowProc(WM_PAINT, 0, 0);
  std::lock_guard guard(top.queue->lock);
  // A handler that did not begin a paint would otherwise be asked again at once.
  top.queue->invalid = false;
  top.queue->erase = false;
}

// The next due timer's id, or false with the wait until the earliest.
bool takeDueTimer(MessageQueue &queue, UINT_PTR &id, int &waitMs) {
  std::lock_guard guard(queue.lock);
  const uint64_t now = nowMs();
  waitMs = -1;
  for (auto &[timerId, timer] : queue.timers) {
    if (timer.dueMs <= now) {
      id = timerId;
      timer.dueMs = now + std::max<UINT>(timer.period, 1);
      return true;
    }
    const int wait = static_cast<int>(timer.dueMs - now);
    waitMs = waitMs < 0 ? wait : std::min(waitMs, wait);
  }
  return false;
}

}  // namespace

void runModalLoop(Window &top) {
  MessageQueue &queue = *top.queue;
  for (;;) {
    if (top.x) drainXEvents(top);
    QueuedMessage message{};
    bool havePosted = false;
    std::vector<std::function<void()>> tasks;
    bool mustPaint = false;
    {
      std::lock_guard guard(queue.lock);
      if (queue.ended) break;
      if (!queue.posted.empty()) {
        message = queue.posted.front();
        queue.posted.pop_front();
        havePosted = true;
      } else if (!queue.tasks.empty()) {
        tasks.swap(queue.tasks);
      } else {
        mustPaint = queue.invalid;
      }
    }
    if (havePosted) {
      dispatch(top, message);
      continue;
    }
    if (!tasks.empty()) {
      for (auto &task : tasks) task();
      continue;
    }
    if (mustPaint) {
      paint(top);
      if (top.x) presentXWindow(top);
      continue;
    }
    UINT_PTR timerId = 0;
    int waitMs = -1;
    if (takeDueTimer(queue, timerId, waitMs)) {
      top.wnd->WindowProc(WM_TIMER, timerId, 0);
      continue;
    }
    if (queue.closeAtMs != 0) {
      const uint64_t now = nowMs();
      if (now >= queue.closeAtMs) {
        queue.closeAtMs = 0;
        top.wnd->WindowProc(WM_CLOSE, 0, 0);
        continue;
      }
      const int closeWait = static_cast<int>(queue.closeAtMs - now);
      waitMs = waitMs < 0 ? closeWait : std::min(waitMs, closeWait);
    }
    {
      std::lock_guard guard(queue.lock);
      if (queue.ended) break;
      if (!queue.posted.empty() || !queue.tasks.empty() || queue.invalid) continue;
      queue.idleReached = queue.idleRequested;
    }
    queue.changed.notify_all();
    pollfd fds[2] = {{queue.wakeFd, POLLIN, 0}, {top.x ? xConnectionFd(top) : -1, POLLIN, 0}};
    poll(fds, top.x ? 2 : 1, waitMs);
    uint64_t drained = 0;
    [[maybe_unused]] ssize_t got = read(queue.wakeFd, &drained, sizeof drained);
  }
  {
    std::lock_guard guard(queue.lock);
    queue.ended = true;
    queue.idleReached = queue.idleRequested;
  }
  queue.changed.notify_all();
}

cairo_surface_t *composeFrame(Window &top) {
  cairo_surface_t *frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, top.width(), top.height());
  cairo_t *cr = cairo_create(frame);
  if (top.surface != nullptr) {
    cairo_set_source_surface(cr, top.surface, 0, 0);
    cairo_paint(cr);
  }
  drawOpenLists(top, cr);
  cairo_destroy(cr);
  return frame;
}

}  // namespace uisim
