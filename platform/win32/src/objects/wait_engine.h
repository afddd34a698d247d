// The one wait loop behind WaitForSingleObject, WaitForMultipleObjects and SharedEvent::wait.
#pragma once

#include "win32sim/handles.h"
#include "minwindef.h"

namespace win32sim {

// Waits for any (waitAll false) or all of the objects, each of which must have a wait word.
// Returns WAIT_OBJECT_0 + index (for all: WAIT_OBJECT_0) or WAIT_TIMEOUT. At most 64 objects.
DWORD waitForObjects(KernelObject *const *objects, size_t count, bool waitAll, DWORD milliseconds);

}  // namespace win32sim
