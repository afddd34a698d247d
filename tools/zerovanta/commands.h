// The zerovanta tool's commands; each returns the process exit code.
#pragma once

#include <cstdint>

#include "device_session.h"

namespace zerovanta {

// Prints identity, versions, boot state and port status of the mixer.
int runInfo(DeviceSession &session);

}  // namespace zerovanta
