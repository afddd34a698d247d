// The control commands a served kernel host understands, one per line of text:
//   status                 one line per device: number, kind, state, open files, interface
//   unplug [n]             surprise removal of device n (default: the first device)
//   replug [n]             plugs device n in again after a removal
//   detach [n]             orderly removal of device n
//   attach [kind]          plugs in a new device of that kind (default: the host's first kind)
//   stop-device [n]        plug and play stop of device n: query-stop, D0 exit, release hardware
//   start-device [n]       prepare hardware and D0 entry again for a stopped device n
//   disable [n]            query-remove, then an orderly removal of device n
//   enable [n]             a new device object for a disabled device n, at the same interface path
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
