// GDI+ sessions and the notification hook. Tokens are never reused within a process, so a stale
// token cannot end someone else's session.
#include <gdiplus.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "uisim/gdiplus_journal.h"

namespace {

struct GdiplusState {
  std::mutex lock;
  ULONG_PTR nextToken = 1;
  std::set<ULONG_PTR> sessions;
  std::set<ULONG_PTR> hooks;
  uisim::GdiplusJournal journal;
  void (*observer)(const char *) = nullptr;
};

GdiplusState &state() {
  static GdiplusState s;
  return s;
}

// Called with the state's lock held; the observer runs after it is released.
void record(GdiplusState &s, const std::string &event, void (*&observer)(const char *)) {
  s.journal.events.push_back(event);
  s.journal.liveSessions = static_cast<int>(s.sessions.size());
  s.journal.liveHooks = static_cast<int>(s.hooks.size());
  observer = s.observer;
}

void notify(void (*observer)(const char *), const std::string &event) {
  if (observer != nullptr) observer(event.c_str());
}

Gdiplus::Status WINAPI notificationHook(ULONG_PTR *token) {
  if (token == nullptr) return Gdiplus::InvalidParameter;
  GdiplusState &s = state();
  void (*observer)(const char *) = nullptr;
  std::string event;
  {
    std::lock_guard guard(s.lock);
    if (s.sessions.empty()) return Gdiplus::GdiplusNotInitialized;
    *token = s.nextToken++;
    s.hooks.insert(*token);
    event = "hook " + std::to_string(*token);
    record(s, event, observer);
  }
  notify(observer, event);
  return Gdiplus::Ok;
}

// Ends a session or a hook: journals "<kind> <token>", or "<kind> unknown <token>" for a token
// that was never handed out or is already released.
void releaseToken(std::set<ULONG_PTR> GdiplusState::*tokens, const char *kind, ULONG_PTR token) {
  GdiplusState &s = state();
  void (*observer)(const char *) = nullptr;
  std::string event;
  {
    std::lock_guard guard(s.lock);
    bool known = (s.*tokens).erase(token) == 1;
    event = std::string(kind) + (known ? " " : " unknown ") + std::to_string(token);
    record(s, event, observer);
  }
  notify(observer, event);
}

VOID WINAPI notificationUnhook(ULONG_PTR token) { releaseToken(&GdiplusState::hooks, "unhook", token); }

}  // namespace

namespace Gdiplus {

Status WINAPI GdiplusStartup(ULONG_PTR *token, const GdiplusStartupInput *input, GdiplusStartupOutput *output) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->SuppressBackgroundThread && output == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  GdiplusState &s = state();
  void (*observer)(const char *) = nullptr;
  char event[160];
  {
    std::lock_guard guard(s.lock);
    *token = s.nextToken++;
    s.sessions.insert(*token);
    std::snprintf(event, sizeof event,
                  "startup %lu version=%u debugCallback=%d suppressBackgroundThread=%d suppressExternalCodecs=%d",
                  static_cast<unsigned long>(*token), static_cast<unsigned>(input->GdiplusVersion),
                  input->DebugEventCallback != nullptr ? 1 : 0, input->SuppressBackgroundThread ? 1 : 0,
                  input->SuppressExternalCodecs ? 1 : 0);
    record(s, event, observer);
  }
  if (output != nullptr) {
    // Without a suppressed background thread the library runs its own notifications.
    output->NotificationHook = input->SuppressBackgroundThread ? notificationHook : nullptr;
    output->NotificationUnhook = input->SuppressBackgroundThread ? notificationUnhook : nullptr;
  }
  notify(observer, event);
  return Ok;
}

VOID WINAPI GdiplusShutdown(ULONG_PTR token) { releaseToken(&GdiplusState::sessions, "shutdown", token); }

}  // namespace Gdiplus

namespace uisim {

GdiplusJournal gdiplusJournal() {
  GdiplusState &s = state();
  std::lock_guard guard(s.lock);
  return s.journal;
}

bool gdiplusRunning() {
  GdiplusState &s = state();
  std::lock_guard guard(s.lock);
  return !s.sessions.empty();
}

void setGdiplusObserver(void (*observer)(const char *event)) {
  GdiplusState &s = state();
  std::lock_guard guard(s.lock);
  s.observer = observer;
}

}  // namespace uisim
