// The client of a device file that lives in another process. What a caller's-context handler
// does to its caller becomes a short exchange on the device connection (win32sim/device_wire.h),
// answered by the client inside its DeviceIoControl. One per connection, so the thread records
// the driver holds for the client live as long as the client. A client whose process has gone
// answers nothing: mapping fails, unmapping is a no-op (its address space went with it).
#pragma once

#include "kmsim/caller_context.h"

#include <sys/types.h>

#include <atomic>

#include <cstddef>
#include <cstdint>

namespace hostsim {

class RemoteCaller : public kmsim::CallerContext {
 public:
  RemoteCaller(int socket, pid_t process) : socket_(socket), process_(process) {}

  // The thread the next request comes from, as the request carries it.
  void setCallingThread(uint32_t threadId, int32_t windowsPriority) {
    threadId_ = threadId;
    threadPriority_ = windowsPriority;
  }
  // False once the client stopped answering; every later action is then refused.
  bool alive() const { return alive_.load(); }
  void markGone() { alive_.store(false); }

  NTSTATUS mapRegion(int fd, size_t size, uint64_t *userAddress) override;
  void unmapRegion(uint64_t userAddress, size_t size) override;
  NTSTATUS lookupEvent(uint64_t handle, uint32_t desiredAccess, std::shared_ptr<kmsim::ExternalEvent> *event) override;
  uint64_t callingThreadId() override { return threadId_; }
  int callingThreadPriority() override { return threadPriority_; }
  void boostThread(uint64_t threadId) override;

 private:
  bool exchange(const void *request, int fd, uint32_t expectedKind, void *answer, int *receivedFd);

  int socket_;
  pid_t process_;
  uint32_t threadId_ = 0;
  int32_t threadPriority_ = 0;
  std::atomic<bool> alive_{true};
};

}  // namespace hostsim
