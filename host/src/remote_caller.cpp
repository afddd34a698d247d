/*
 * Carries out a remote client's caller-context actions as request and answer pairs on its device
 * connection. exchange sends one Header, with an optional descriptor, and waits for one answer of
 * the expected kind. A failed send or receive, or a wrong kind, marks the caller gone, after which
 * every exchange fails at once. mapRegion and lookupEvent turn failures into NTSTATUS codes, while
 * unmapRegion ignores them. boostThread never uses the connection and checks the thread locally
 * through /proc.
 */
#include "remote_caller.h"

#include "kmsim/in_process_caller.h"

#include "win32sim/device_service.h"
#include "win32sim/device_wire.h"
#include "win32sim/fifo_priorities.h"
#include "win32sim/object_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace hostsim {

using win32sim::wire::Header;
using win32sim::wire::Kind;
namespace devstatus = win32sim::devstatus;

bool RemoteCaller::exchange(const void *requestBytes, int fd, uint32_t expectedKind, void *answerBytes,
                            int *receivedFd) {
  const auto &request = *static_cast<const Header *>(requestBytes);
  auto *answer = static_cast<Header *>(answerBytes);
  if (!alive_) return false;
  if (!win32sim::wire::send(socket_, request, nullptr, fd) ||
      !win32sim::wire::receive(socket_, answer, nullptr, 0, receivedFd) ||
      static_cast<uint32_t>(answer->kind) != expectedKind) {
    // Any descriptor already received is closed here, so on false the caller owns none.
    if (receivedFd && *receivedFd >= 0) ::close(*receivedFd);
    alive_ = false;
    return false;
  }
  return true;
}

NTSTATUS RemoteCaller::mapRegion(int fd, size_t size, uint64_t *userAddress) {
  Header request;
  request.kind = Kind::mapRegion;
  request.value = size;
  Header answer;
  if (!exchange(&request, fd, static_cast<uint32_t>(Kind::mapped), &answer, nullptr) ||
      answer.status != devstatus::success || answer.value == 0) {
    return static_cast<NTSTATUS>(devstatus::insufficientResources);
  }
  *userAddress = answer.value;
  return STATUS_SUCCESS;
}

void RemoteCaller::unmapRegion(uint64_t userAddress, size_t size) {
  Header request;
  request.kind = Kind::unmapRegion;
  request.value = userAddress;
  request.value2 = size;
  Header answer;
  // A client that died took its address space along: nothing is left to unmap.
  exchange(&request, -1, static_cast<uint32_t>(Kind::unmapped), &answer, nullptr);
}

NTSTATUS RemoteCaller::lookupEvent(uint64_t handle, uint32_t desiredAccess,
                                   std::shared_ptr<kmsim::ExternalEvent> *event) {
  Header request;
  request.kind = Kind::resolveEvent;
  request.value = handle;
  request.value2 = desiredAccess;  // the client checks it against the handle's granted access
  Header answer;
  int fd = -1;
  if (!exchange(&request, -1, static_cast<uint32_t>(Kind::eventResolved), &answer, &fd)) {
    return static_cast<NTSTATUS>(devstatus::invalidHandle);
  }
  // Success without a descriptor is answered as an invalid handle.
  if (answer.status != devstatus::success || fd < 0) {
    if (fd >= 0) ::close(fd);
    return static_cast<NTSTATUS>(answer.status != devstatus::success ? answer.status : devstatus::invalidHandle);
  }
  auto shared = win32sim::SharedEvent::fromFileDescriptor(fd);  // duplicates the descriptor
  ::close(fd);
  if (!shared) return static_cast<NTSTATUS>(devstatus::objectTypeMismatch);
  *event = kmsim::wrapSharedEvent(std::move(shared));
  return STATUS_SUCCESS;
}

void RemoteCaller::boostThread(uint64_t threadId) {
  // Only a thread of this client's own process, and only as far as the system lets us.
  struct stat info {};
  // For example, process 1234 and thread 1240 give /proc/1234/task/1240. A thread id outside that
  // process has no such entry, so nothing is raised.
  const std::string task = "/proc/" + std::to_string(process_) + "/task/" + std::to_string(threadId);
  if (::stat(task.c_str(), &info) != 0) return;
  (void)win32sim::raiseToRealTimeBoost(static_cast<int>(threadId));
}

}  // namespace hostsim
