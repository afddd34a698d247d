// The state behind a DriverHost: the loaded driver, the attached devices with their device objects,
// and every open file. Shared (shared_ptr) by the host, its in-process service and its socket
// connections, so that whichever ends last tears nothing down under the others.
#pragma once

#include "hostsim/driver_host.h"

#include "kmsim/caller_context.h"
#include "kmsim/host.h"
#include "usbsim/attached_device.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hostsim {

struct HostedDevice;

// One client of a device: a framework file object and the caller it acts for.
class HostFile {
 public:
  HostFile(std::shared_ptr<HostCore> core, std::shared_ptr<HostedDevice> device, kmsim::FileObject *file,
           std::shared_ptr<kmsim::CallerContext> caller);
  ~HostFile();  // close()

  // One I/O control as the caller sends it (NTSTATUS; *information bytes of out are valid).
  uint32_t control(uint32_t code, const void *in, uint32_t inLength, void *out, uint32_t outLength,
                   uint32_t *information);
  // The client's handle is closed: the driver's cleanup, with the caller's current state (a
  // caller that is gone answers nothing). Later controls fail with STATUS_DEVICE_DOES_NOT_EXIST.
  // callerReachable false: the host ends the file on its own (stopping), so a caller in another
  // process is not asked anything (its connection may be busy with a request of its own).
  void close(bool callerReachable = true);
  kmsim::CallerContext &caller() { return *caller_; }

 private:
  std::shared_ptr<HostCore> core_;
  std::shared_ptr<HostedDevice> device_;
  std::shared_ptr<kmsim::CallerContext> caller_;
  std::mutex lock_;  // one request at a time per file, and none after close
  kmsim::FileObject *file_;
};

class HostCore : public std::enable_shared_from_this<HostCore> {
 public:
  HostCore(HostedDriver driver, const DriverHost::Options &options);
  ~HostCore();

  const HostedDriver &driver() const { return driver_; }
  int attach(const std::string &kind);
  bool detach(int device);
  bool surpriseRemove(int device);
  bool replug(int device);
  bool sleep();
  bool resume();
  bool stopDevice(int device, uint32_t *status);
  bool startDevice(int device, uint32_t *status);
  bool disable(int device, uint32_t *status);
  bool enable(int device);
  void stop();
  bool accountingClean(std::string *report) const;
  std::shared_ptr<usbsim::DeviceModel> model(int device) const;

  std::vector<DeviceReport> devices() const;
  std::vector<win32sim::DeviceInterfaceEntry> interfaces() const;
  void setInterfaceObserver(InterfaceObserver observer);

  // A new client of the interface at path, acting for caller (NTSTATUS).
  uint32_t openFile(const std::string &path, std::shared_ptr<kmsim::CallerContext> caller,
                    std::shared_ptr<HostFile> *file);
  // Bookkeeping of HostFile.
  void fileClosed(HostedDevice &device);

 private:
  // attachment: the enumeration to add a device object for (null: plug in a fresh device).
  bool startLocked(HostedDevice &device, std::shared_ptr<usbsim::AttachedDevice> attachment = nullptr);
  // The devices' bus events (the bus's event thread): departures and returns on their own.
  usbsim::BusEventHandler busEventHandler();
  void onBusEvent(const usbsim::BusEvent &event);
  void takeDown(HostedDevice &device, bool surprise);
  void announce(const HostedDevice &device, bool present);
  std::shared_ptr<HostedDevice> findLocked(int number) const;

  HostedDriver driver_;
  DriverHost::Options options_;
  kmsim::Driver *loaded_ = nullptr;
  uint32_t loadStatus_ = 0;
  mutable std::recursive_mutex lock_;  // devices, observer; plug and play runs under it
  std::vector<std::shared_ptr<HostedDevice>> devices_;
  std::vector<std::weak_ptr<HostFile>> files_;
  InterfaceObserver observer_;
  int nextNumber_ = 1;
  bool stopped_ = false;
};

}  // namespace hostsim
