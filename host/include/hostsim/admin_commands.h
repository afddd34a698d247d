// The control commands a served kernel host understands, one per line of text:
//   status                 one line per device: number, kind, state, open files, interface
//   unplug [n]             surprise removal of device n (default: the first device)
//   replug [n]             plugs device n in again after a removal
//   detach [n]             orderly removal of device n
//   attach [kind]          plugs in a new device of that kind (default: the host's first kind)
//   sleep | resume         every device to sleep (D3) or back to D0
//   stop                   asks the host to shut down (requestStop runs)
#pragma once

#include "hostsim/driver_host.h"
#include "hostsim/published_host.h"

#include <functional>
#include <string>

namespace hostsim {

AdminHandler makeAdminHandler(DriverHost &host, std::function<void()> requestStop);

}  // namespace hostsim
