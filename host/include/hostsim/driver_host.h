// The kernel host: runs a driver, given by its entry point, on the kernel and USB stand-ins with
// device models plugged in, and serves the devices' interfaces to clients. The same host runs
// inside a process (tests, the demo: clients in this process reach it through CreateFileA
// directly) and inside a daemon (clients in other processes reach it over its socket).
//
// Device life, as plug and play drives it:
//   attach          device add, prepare hardware, D0 entry; the interface is served when all
//                   three succeed (a device the driver refuses at prepare hardware offers none)
//   sleep / resume  D0 exit to D3 / D0 entry, for every running device (I/O may be outstanding)
//   stopDevice      query-stop, then D0 exit to D3Final and release hardware (a resource
//                   rebalance); the device object, its interface and open files stay
//   startDevice     prepare hardware and D0 entry again for a stopped device
//   disable         query-remove, then an orderly removal (as detach); enable adds a new device
//                   object at the same interface path (as Device Manager's disable and enable)
//   surpriseRemove  the interface goes; D0 exit, release hardware; open files stay and are
//                   refused by the driver; the device object is destroyed after the last closes
//   detach          the same for an orderly removal
//   replug          a new device object for a device that was removed, at the same interface path
//   stop            every device removed and destroyed (open files are ended first), the driver
//                   unloaded; kernel accounting must then read zero
#pragma once

#include "usbsim/device_model.h"
#include "wdm.h"
#include "win32sim/device_service.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostsim {

class HostCore;
class HostFile;

// A kind of device the host can plug in (control commands name it), and how to build one.
struct DeviceKind {
  std::string name;
  std::function<std::shared_ptr<usbsim::DeviceModel>()> make;
};

// What a host runs: the driver, as the system loader would start it, and the devices it serves.
struct HostedDriver {
  PDRIVER_INITIALIZE entry = nullptr;
  std::string serviceName;
  std::vector<DeviceKind> deviceKinds;  // the first is the default of control commands
};

struct DeviceReport {
  int number = 0;
  std::string kind;
  uint32_t startStatus = 0;  // NTSTATUS of the last start (add, prepare, D0 entry)
  bool running = false;      // started and not removed
  bool asleep = false;
  bool stopped = false;      // stopped by plug and play until startDevice
  bool disabled = false;     // removed by disable until enable
  bool removed = false;      // hardware released; waiting for its last file to close
  size_t openFiles = 0;
  std::string interfacePath;  // empty while no interface is served
};

// Called when an interface starts or stops being served (the daemon publishes them).
using InterfaceObserver = std::function<void(const win32sim::DeviceInterfaceEntry &, bool present)>;

class DriverHost {
 public:
  struct Options {
    // Interface instance names carry this tag so that hosts of different processes never share
    // a path ("p<pid>" by default).
    std::string instanceTag;
    // Register with this process's device calls (CreateFileA, SetupAPI).
    bool serveInProcess = true;
  };

  DriverHost(HostedDriver driver, const Options &options);
  virtual ~DriverHost();  // stop()
  DriverHost(const DriverHost &) = delete;
  DriverHost &operator=(const DriverHost &) = delete;

  const HostedDriver &driver() const;

  // Plugs in a new device of the named kind; returns its device number (also when it failed to
  // start: see report), or -1 when the host knows no such kind.
  int attach(const std::string &kind);
  bool detach(int device);
  bool surpriseRemove(int device);
  bool replug(int device);
  bool sleep();
  bool resume();
  // false when the device is not running (or not stopped, or not disabled) or the driver vetoed
  // the query; *status (optional) is the NTSTATUS of the step that decided.
  bool stopDevice(int device, uint32_t *status = nullptr);
  bool startDevice(int device, uint32_t *status = nullptr);
  bool disable(int device, uint32_t *status = nullptr);
  bool enable(int device);
  // Ends every open file, removes and destroys every device and unloads the driver. Idempotent.
  void stop();

  // After stop(): true when the kernel stand-in holds no pool, memory descriptor list, mapping
  // or framework object any more; *report says what is left otherwise.
  bool accountingClean(std::string *report) const;

  // The device model of a running device (null when the device has no device object now):
  // tests, benchmarks and tools steer it (inject packets, delay replies, unplug).
  std::shared_ptr<usbsim::DeviceModel> model(int device) const;

  std::vector<DeviceReport> devices() const;
  std::vector<win32sim::DeviceInterfaceEntry> interfaces() const;
  void setInterfaceObserver(InterfaceObserver observer);

  // One client of the interface at path (as CreateFileA makes one). The status is an NTSTATUS.
  uint32_t openFile(const std::string &path, std::unique_ptr<win32sim::DeviceFileEndpoint> *file);

  std::shared_ptr<HostCore> core() const { return core_; }

 private:
  std::shared_ptr<HostCore> core_;
  std::shared_ptr<win32sim::LocalDeviceService> service_;
};

}  // namespace hostsim
