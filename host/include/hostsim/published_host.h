// Serves a kernel host to other processes of the same user, as the daemon does: takes this
// root's daemon lock, listens on <root>/kernel/host.sock and keeps one interface record per
// served interface under <root>/kernel/interfaces (win32sim/device_rendezvous.h). Control
// commands arriving on the socket go to the admin handler.
#pragma once

#include "hostsim/driver_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace hostsim {

class SocketServer;

// Answers one control command; *status is an NTSTATUS (success or a failure).
using AdminHandler = std::function<std::string(const std::string &command, uint32_t *status)>;

class PublishedHost {
 public:
  explicit PublishedHost(DriverHost &host);
  ~PublishedHost();  // stop(), then releases the lock
  PublishedHost(const PublishedHost &) = delete;
  PublishedHost &operator=(const PublishedHost &) = delete;

  // False with a reason when another daemon holds this root or the socket cannot be made.
  bool start(AdminHandler admin, std::string *error);
  // Withdraws the records, ends every connection (their files are cleaned up as if their
  // clients had died) and removes the socket. The lock stays held until destruction, so that
  // "the daemon is gone" means its shutdown is complete. Idempotent.
  void stop();

 private:
  void publish(const win32sim::DeviceInterfaceEntry &entry, bool present);

  DriverHost &host_;
  std::unique_ptr<SocketServer> server_;
  int lockFile_ = -1;
  std::mutex recordsLock_;
};

}  // namespace hostsim
