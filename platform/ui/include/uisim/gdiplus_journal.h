// What the GDI+ stand-in was asked to do in this process, for tests: every start-up, shutdown,
// notification hook and unhook in order, and the sessions and hooks still open. An unhook or
// shutdown with a token the library never gave out is recorded too, so pairing faults show.
#pragma once

#include <string>
#include <vector>

namespace uisim {

struct GdiplusJournal {
  // One line per call, e.g. "startup 1 version=1 debugCallback=0 suppressBackgroundThread=1
  // suppressExternalCodecs=0", "hook 1", "unhook 1", "shutdown 1", "unhook unknown 7".
  std::vector<std::string> events;
  int liveSessions = 0;  // started and not shut down
  int liveHooks = 0;     // hooked and not unhooked
};

GdiplusJournal gdiplusJournal();

// True while at least one session is open: drawing objects need one.
bool gdiplusRunning();

// Called with each journal line as it is recorded (nullptr: none). Lets a test put the library's
// calls in order with its own trace.
void setGdiplusObserver(void (*observer)(const char *event));

}  // namespace uisim
