// The host as this process's device calls see it: CreateFileA on a served interface path opens
// a file whose caller is this process (regions mapped here, handles from this handle table).
#pragma once

#include "host_core.h"

#include "win32sim/device_service.h"

#include <memory>

namespace hostsim {

class InProcessService : public win32sim::LocalDeviceService {
 public:
  explicit InProcessService(std::shared_ptr<HostCore> core) : core_(std::move(core)) {}
  void listInterfaces(std::vector<win32sim::DeviceInterfaceEntry> &out) override;
  uint32_t openInterface(const std::string &path, std::unique_ptr<win32sim::DeviceFileEndpoint> *file) override;

 private:
  std::shared_ptr<HostCore> core_;
};

}  // namespace hostsim
