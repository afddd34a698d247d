#include "device_connection.h"

#include "host_core.h"
#include "remote_caller.h"

#include "win32sim/device_service.h"
#include "win32sim/device_wire.h"

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

namespace hostsim {

using win32sim::wire::Header;
using win32sim::wire::Kind;
namespace devstatus = win32sim::devstatus;

namespace {

void serveAdmin(int socket, const Header &request, const std::vector<uint8_t> &payload, const AdminHandler &admin) {
  std::string command(payload.begin(), payload.begin() + request.payloadLength);
  uint32_t status = devstatus::notSupported;
  std::string text = admin ? admin(command, &status) : "no control commands here\n";
  if (text.size() > win32sim::wire::kMaxPayload) text.resize(win32sim::wire::kMaxPayload);
  Header answer;
  answer.kind = Kind::adminReply;
  answer.status = status;
  answer.payloadLength = static_cast<uint32_t>(text.size());
  win32sim::wire::send(socket, answer, text.data());
}

pid_t peerProcess(int socket) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? peer.pid : 0;
}

}  // namespace

void serveDeviceConnection(HostCore &core, int socket, const AdminHandler &admin) {
  // Buffers for one message each way, sized once for the life of the connection.
  std::vector<uint8_t> in(win32sim::wire::kMaxPayload);
  std::vector<uint8_t> out(win32sim::wire::kMaxPayload);
  Header request;
  if (!win32sim::wire::receive(socket, &request, in.data(), in.size())) return;
  if (request.kind == Kind::admin) {
    serveAdmin(socket, request, in, admin);
    return;
  }
  if (request.kind != Kind::open) return;

  // One caller per connection: the thread records the driver keeps for the client live as long.
  auto caller = std::make_shared<RemoteCaller>(socket, peerProcess(socket));
  std::shared_ptr<HostFile> file;
  const std::string path(in.begin(), in.begin() + request.payloadLength);
  Header opened;
  opened.kind = Kind::opened;
  opened.status = core.openFile(path, caller, &file);
  if (!win32sim::wire::send(socket, opened)) {
    caller->markGone();
    return;  // the file, if any, is cleaned up as its last reference goes below
  }
  if (opened.status != devstatus::success) return;

  for (;;) {
    if (!win32sim::wire::receive(socket, &request, in.data(), in.size())) break;
    if (request.kind == Kind::close) {
      file->close();  // the cleanup's unmap requests are answered by the client
      Header closed;
      closed.kind = Kind::closed;
      win32sim::wire::send(socket, closed);
      return;
    }
    if (request.kind != Kind::control || request.outLength > out.size() ||
        request.payloadLength != request.inLength) {
      break;  // not our protocol: treat the client as gone
    }
    caller->setCallingThread(request.threadId, request.threadPriority);
    uint32_t information = 0;
    uint32_t status = file->control(request.code, request.inLength ? in.data() : nullptr, request.inLength,
                                    request.outLength ? out.data() : nullptr, request.outLength, &information);
    if (!caller->alive()) break;
    Header completed;
    completed.kind = Kind::completed;
    completed.status = status;
    completed.outLength = information;
    completed.payloadLength = information;
    if (!win32sim::wire::send(socket, completed, out.data())) break;
  }
  // The client ended without closing (its process died, or the host is stopping): the driver's
  // cleanup runs with a caller that can no longer be reached.
  caller->markGone();
  file->close();
}

}  // namespace hostsim
