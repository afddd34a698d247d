/*
 * Connects to the daemon socket of this root, sends the command as one admin message, waits for
 * one adminReply and hands back its text and NTSTATUS. Each call makes its own connection and
 * closes it before returning.
 */
#include "hostsim/admin_client.h"

#include "win32sim/device_rendezvous.h"
#include "win32sim/device_wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace hostsim {

bool sendAdminCommand(const std::string &command, std::string *reply, uint32_t *status) {
  const std::string path = win32sim::daemonSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, hence >=; a command longer than one wire payload
  // cannot travel in one message.
  if (path.size() >= sizeof(address.sun_path) || command.size() > win32sim::wire::kMaxPayload) {
    *reply = "socket path or command too long";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // A failed socket call and a refused connect both mean no daemon listens here; the descriptor is
  // closed only when one was made.
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
    if (s >= 0) ::close(s);
    *reply = "no kernel host serves this root (" + path + ")";
    return false;
  }
  win32sim::wire::Header request;
  request.kind = win32sim::wire::Kind::admin;
  request.payloadLength = static_cast<uint32_t>(command.size());
  std::vector<char> text(win32sim::wire::kMaxPayload);
  win32sim::wire::Header answer;
  // An answer of any kind other than adminReply counts as no answer.
  bool ok = win32sim::wire::send(s, request, command.data()) &&
            win32sim::wire::receive(s, &answer, text.data(), text.size()) &&
            answer.kind == win32sim::wire::Kind::adminReply;
  ::close(s);
  if (!ok) {
    *reply = "the kernel host did not answer";
    return false;
  }
  reply->assign(text.data(), answer.payloadLength);
  *status = answer.status;
  return true;
}

}  // namespace hostsim
