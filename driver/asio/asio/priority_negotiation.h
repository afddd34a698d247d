// The user-mode half of the driver's thread boost: the streaming thread moves its own priority back
// and forth while the kernel driver searches its thread record for the byte that follows it, then
// registers itself so that the driver raises it at each block boundary while its deadline holds.
#pragma once

#include "asio/device_wrapper.h"

// Runs on the streaming thread (both I/O controls act on the calling thread). Failures only end
// the negotiation; the thread goes on at the priority the last pass set.
void uNegotiateElevatedPriority(DeviceInterfaceWrapper *wrapper);
