// A listening SOCK_SEQPACKET socket that only its owner can reach: the socket file is 0600 in a
// 0700 folder, and every accepted peer must run as the same user (SO_PEERCRED). Each accepted
// connection is handed to the handler on its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace hostsim {

class SocketServer {
 public:
  using Handler = std::function<void(int socket)>;  // owns nothing: the server closes the socket

  SocketServer() = default;
  ~SocketServer();
  SocketServer(const SocketServer &) = delete;
  SocketServer &operator=(const SocketServer &) = delete;

  // Binds path (replacing a stale socket file) and starts accepting. False with errno-style text
  // in *error when it cannot listen there.
  bool start(const std::string &path, Handler handler, std::string *error);
  // Stops accepting, shuts every open connection down (their handlers see the peer gone), joins
  // all threads and removes the socket file.
  void stop();

 private:
  void acceptLoop();
  void reapFinished();

  struct Connection {
    int socket = -1;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  std::string path_;
  Handler handler_;
  int listener_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;  // wakes the accept loop for stop()
  std::thread acceptThread_;
  std::mutex lock_;
  std::list<Connection> connections_;
  bool stopping_ = false;
};

}  // namespace hostsim
