// Serves one accepted connection of the host's socket: either a device file (open, I/O controls,
// close) or one control command (admin), as win32sim/device_wire.h describes.
#pragma once

#include "hostsim/published_host.h"

namespace hostsim {

class HostCore;

void serveDeviceConnection(HostCore &core, int socket, const AdminHandler &admin);

}  // namespace hostsim
