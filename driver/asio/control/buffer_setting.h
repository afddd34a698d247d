// The buffer length of the control API: the user's setting in milliseconds and the block size the
// kernel driver is told of. Also the device probe that DJ software calls before opening.
#pragma once

#include <stdint.h>

#include "asio/dll_exports.h"

extern "C" {

// True when at least one mixer interface is present; opens nothing.
ZV_DLL_EXPORT bool uQuilAudioIsDeviceAvailable();

// The handle is ignored. Null ms: 1. Otherwise *ms = the BufferSizeMillisecs setting (8 when
// absent, 0 read as 1, above 50 read as 50) and 0. No message is sent.
ZV_DLL_EXPORT int32_t QZ17_get_buffer_millisecs(void *handle, int32_t *ms);

// Stores ms as the setting (unchecked), then tells the kernel driver the block size for it
// (message 72) and the rest of the length that a block does not cover (message 73), the second
// also when the first fails. 0 when both messages went through, else 1.
ZV_DLL_EXPORT int32_t QZ17_set_buffer_millisecs(void *handle, int32_t ms);

}  // extern "C"
