/*
 * Serves this process's own device calls from the shared core. listInterfaces copies the core's
 * served interfaces, and openInterface asks the core for a HostFile acting for a fresh
 * InProcessCaller, wrapping it in an endpoint only when the open succeeds. Each control first
 * records the calling thread's priority, then goes to the file.
 */
#include "in_process_service.h"

#include "kmsim/in_process_caller.h"

namespace hostsim {

namespace {

class InProcessFile : public win32sim::DeviceFileEndpoint {
 public:
  explicit InProcessFile(std::shared_ptr<HostFile> file) : file_(std::move(file)) {}
  // Destroying the endpoint is the client's handle closing: the driver's cleanup runs with the
  // caller reachable.
  ~InProcessFile() override { file_->close(); }

  uint32_t deviceControl(const win32sim::DeviceCaller &caller, uint32_t code, const void *in, uint32_t inLength,
                         void *out, uint32_t outLength, uint32_t *information) override {
    // The calling thread's priority as its Win32 calls set it; the thread record follows.
    kmsim::InProcessCaller::setCurrentThreadPriority(caller.threadPriority);
    return file_->control(code, in, inLength, out, outLength, information);
  }

 private:
  std::shared_ptr<HostFile> file_;
};

}  // namespace

void InProcessService::listInterfaces(std::vector<win32sim::DeviceInterfaceEntry> &out) {
  for (auto &entry : core_->interfaces()) out.push_back(std::move(entry));
}

uint32_t InProcessService::openInterface(const std::string &path,
                                         std::unique_ptr<win32sim::DeviceFileEndpoint> *file) {
  std::shared_ptr<HostFile> hostFile;
  // Each open gets its own caller; on any status but success, *file is left untouched.
  uint32_t status = core_->openFile(path, std::make_shared<kmsim::InProcessCaller>(), &hostFile);
  if (status == win32sim::devstatus::success) file->reset(new InProcessFile(std::move(hostFile)));
  return status;
}

}  // namespace hostsim
