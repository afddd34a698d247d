// The first device interface of the vorflux driver, opened as a client of the driver: what the
// tool's own views of the driver (stream statistics, the firmware's section table) start from.
#pragma once

#include <windows.h>

namespace zerovanta {

// INVALID_HANDLE_VALUE when no mixer is present.
HANDLE openFirstVorfluxInterface();

}  // namespace zerovanta
