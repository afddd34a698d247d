// Named events: one file per name under <root>/objects, so every process with the same root
// finds the same event. Each open of a name holds a shared flock on its own open file; an event
// whose file nobody holds any more is stale, and the next creator formats it afresh.
#pragma once

#include <memory>

#include "win32sim/object_export.h"
#include "minwindef.h"

namespace win32sim {

struct NamedEventResult {
  std::shared_ptr<SharedEvent> event;  // null on failure
  bool alreadyExisted = false;
  DWORD error = 0;  // Windows error code when event is null
};

// Opens the named event, creating it (with these settings) when no process holds it.
NamedEventResult createNamedEvent(const char *name, bool manualReset, bool initialState);
// Opens the named event only when some process holds it: ERROR_FILE_NOT_FOUND otherwise.
NamedEventResult openNamedEvent(const char *name);

}  // namespace win32sim
