// Opening a wrapper's device again outside an I/O control: the ASIO driver object's init waits
// for a mixer this way.
#pragma once

#include "asio/device_wrapper.h"

// Under the wrapper's ioLock: when its handle is invalid, and the wrapper is neither closing nor
// marked noReopen, opens the device again (clearing the cached asioInfo). True when the wrapper
// holds a valid handle afterwards.
bool uReopenDeviceIfInvalid(DeviceInterfaceWrapper *wrapper);
