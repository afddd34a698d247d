#include "socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hostsim {

SocketServer::~SocketServer() { stop(); }

bool SocketServer::start(const std::string &path, Handler handler, std::string *error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    *error = "socket path too long for a Unix socket: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());  // a socket file left by a host that died (the caller holds the lock)
  // The socket file is created with the mode the umask leaves: make it owner-only from birth.
  mode_t previous = ::umask(0177);
  int bound = ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address));
  ::umask(previous);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(s, 64) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(s);
    return false;
  }
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    ::close(s);
    ::unlink(path.c_str());
    return false;
  }
  path_ = path;
  handler_ = std::move(handler);
  listener_ = s;
  wakeRead_ = pipeEnds[0];
  wakeWrite_ = pipeEnds[1];
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void SocketServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
      ::close(s);  // another user: no device, no memory, no events for them
      continue;
    }
    std::lock_guard<std::mutex> guard(lock_);
    reapFinished();
    if (stopping_) {
      ::close(s);
      return;
    }
    connections_.emplace_back();
    Connection &c = connections_.back();
    c.socket = s;
    c.thread = std::thread([this, &c] {
      handler_(c.socket);
      // The peer learns at once that nothing more comes; the descriptor is closed when reaped.
      ::shutdown(c.socket, SHUT_RDWR);
      c.finished.store(true);
    });
  }
}

void SocketServer::reapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->finished.load()) {
      it->thread.join();
      ::close(it->socket);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void SocketServer::stop() {
  if (listener_ < 0) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  char one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &one, 1);
  acceptThread_.join();
  std::list<Connection> remaining;
  {
    std::lock_guard<std::mutex> guard(lock_);
    remaining.swap(connections_);
  }
  // Handlers blocked on their peer see the connection end and finish.
  for (Connection &c : remaining) ::shutdown(c.socket, SHUT_RDWR);
  for (Connection &c : remaining) {
    c.thread.join();
    ::close(c.socket);
  }
  ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
  listener_ = wakeRead_ = wakeWrite_ = -1;
  ::unlink(path_.c_str());
}

}  // namespace hostsim
