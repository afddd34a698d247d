// Where a kernel host in another process (a daemon) meets its clients, all below the root folder
// so that each root has its own devices (one daemon per root):
//   <root>/kernel/                 owner-only folder (0700)
//   <root>/kernel/host.lock        held locked (flock, exclusive) by the living daemon
//   <root>/kernel/host.sock        the daemon's socket (0600): device files and control commands
//   <root>/kernel/interfaces/*.interface   one record per present device interface
// A record names its interface path and the socket serving it. Records left behind by a daemon
// that died are ignored because nobody holds the lock.
#pragma once

#include "win32sim/device_service.h"

#include <string>
#include <vector>

namespace win32sim {

std::string kernelHostFolder();       // <root>/kernel
std::string interfaceRecordFolder();  // <root>/kernel/interfaces
std::string daemonLockPath();
std::string daemonSocketPath();

struct PublishedInterface {
  DeviceInterfaceEntry entry;
  std::string socketPath;
};

// Records of the present interfaces of a living daemon of this root; empty when none runs.
std::vector<PublishedInterface> publishedInterfaces();

// True while some process holds the daemon lock of this root.
bool daemonRunning();

// For the daemon: writes a record (owner-only, replaced atomically) named recordName.interface,
// or removes it. False when the record could not be written.
bool writeInterfaceRecord(const std::string &recordName, const PublishedInterface &record);
void removeInterfaceRecord(const std::string &recordName);

}  // namespace win32sim
