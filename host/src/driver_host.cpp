/*
 * DriverHost is a thin front over a shared HostCore: every operation forwards to the core, which
 * holds all device and file state. When serveInProcess is set, an InProcessService over the same
 * core is registered so that this process's device calls reach it. stop unregisters that service
 * before stopping the core.
 */
#include "hostsim/driver_host.h"

#include "host_core.h"
#include "in_process_service.h"

namespace hostsim {

DriverHost::DriverHost(HostedDriver driver, const Options &options)
    : core_(std::make_shared<HostCore>(std::move(driver), options)) {
  if (options.serveInProcess) {
    // The service holds the core by shared pointer, so the core lives while the service is
    // registered.
    service_ = std::make_shared<InProcessService>(core_);
    win32sim::registerLocalDeviceService(service_);
  }
}

// Destruction runs stop, so the service is unregistered and the driver unloaded before the core
// may go.
DriverHost::~DriverHost() { stop(); }

const HostedDriver &DriverHost::driver() const { return core_->driver(); }

int DriverHost::attach(const std::string &kind) { return core_->attach(kind); }
bool DriverHost::detach(int device) { return core_->detach(device); }
bool DriverHost::surpriseRemove(int device) { return core_->surpriseRemove(device); }
bool DriverHost::replug(int device) { return core_->replug(device); }
bool DriverHost::sleep() { return core_->sleep(); }
bool DriverHost::resume() { return core_->resume(); }
bool DriverHost::stopDevice(int device, uint32_t *status) { return core_->stopDevice(device, status); }
bool DriverHost::startDevice(int device, uint32_t *status) { return core_->startDevice(device, status); }
bool DriverHost::disable(int device, uint32_t *status) { return core_->disable(device, status); }
bool DriverHost::enable(int device) { return core_->enable(device); }

void DriverHost::stop() {
  // Unregistering first keeps new in-process opens from reaching a host that is tearing down; a
  // second stop finds service_ empty and the core's stop returns at once.
  if (service_) {
    win32sim::unregisterLocalDeviceService(service_.get());
    service_.reset();
  }
  core_->stop();
}

bool DriverHost::accountingClean(std::string *report) const { return core_->accountingClean(report); }

std::shared_ptr<usbsim::DeviceModel> DriverHost::model(int device) const { return core_->model(device); }
std::vector<DeviceReport> DriverHost::devices() const { return core_->devices(); }
std::vector<win32sim::DeviceInterfaceEntry> DriverHost::interfaces() const { return core_->interfaces(); }
void DriverHost::setInterfaceObserver(InterfaceObserver observer) { core_->setInterfaceObserver(std::move(observer)); }

uint32_t DriverHost::openFile(const std::string &path, std::unique_ptr<win32sim::DeviceFileEndpoint> *file) {
  // A temporary service over the same core, so opening a file works even when the host was not
  // registered for in-process use.
  InProcessService service(core_);
  return service.openInterface(path, file);
}

}  // namespace hostsim
