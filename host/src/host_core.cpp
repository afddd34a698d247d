#include "host_core.h"

#include "hosted_device.h"
#include "remote_caller.h"

#include "kmsim/accounting.h"
#include "usbsim/attached_device.h"

#include "win32sim/device_service.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace hostsim {

namespace devstatus = win32sim::devstatus;

namespace {

// "\??\USB#VID_xxxx&PID_xxxx#p12&1#{GUID}" as user mode sees it: "\\?\usb#vid_xxxx&...#{guid}".
std::string userModePath(const std::string &symbolicLink) {
  std::string path = symbolicLink;
  if (path.rfind("\\??\\", 0) == 0) path = "\\\\?\\" + path.substr(4);
  for (char &c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

std::string instanceIdFor(const HostedDevice &device, const std::string &tag, int generation) {
  char text[128];
  // Vendor 0x1234, product 0x5678, tag "p42" and device 3 give "USB\VID_1234&PID_5678\p42&3";
  // generation 2 appends "&g2".
  std::snprintf(text, sizeof(text), "USB\\VID_%04X&PID_%04X\\%s&%d", device.vendorId, device.productId, tag.c_str(),
                device.number);
  std::string id = text;
  if (generation) id += "&g" + std::to_string(generation);
  return id;
}

// The vendor and product ids of a model's device descriptor, as the bus driver names the device.
void readDeviceIds(const usbsim::DeviceModel &model, HostedDevice *device) {
  const std::vector<uint8_t> descriptor = model.deviceDescriptor();
  // A descriptor too short for the structure leaves the ids as they were.
  if (descriptor.size() < sizeof(USB_DEVICE_DESCRIPTOR)) return;
  USB_DEVICE_DESCRIPTOR fields;
  // Copied out rather than cast, so the byte vector's alignment does not matter.
  std::memcpy(&fields, descriptor.data(), sizeof(fields));
  device->vendorId = fields.idVendor;
  device->productId = fields.idProduct;
}

}  // namespace

// ---- files -----------------------------------------------------------------------------------

HostFile::HostFile(std::shared_ptr<HostCore> core, std::shared_ptr<HostedDevice> device, kmsim::FileObject *file,
                   std::shared_ptr<kmsim::CallerContext> caller)
    : core_(std::move(core)), device_(std::move(device)), caller_(std::move(caller)), file_(file) {}

// A file dropped without close is cleaned up as if its client had gone.
HostFile::~HostFile() { close(false); }

uint32_t HostFile::control(uint32_t code, const void *in, uint32_t inLength, void *out, uint32_t outLength,
                           uint32_t *information) {
  *information = 0;
  std::lock_guard<std::mutex> guard(lock_);
  // After close the file object is gone, so later controls fail without reaching the driver.
  if (!file_) return devstatus::deviceDoesNotExist;
  // The driver sees this client as the calling thread for the length of the request.
  kmsim::ScopedCallerContext scope(caller_);
  ULONG bytes = 0;
  NTSTATUS status = kmsim::deviceIoControl(file_, code, in, inLength, out, outLength, &bytes);
  *information = std::min<uint32_t>(bytes, outLength);
  return static_cast<uint32_t>(status);
}

void HostFile::close(bool callerReachable) {
  if (!callerReachable) {
    // Marked gone before cleanup, so the driver's cleanup finds this remote client unreachable.
    if (auto *remote = dynamic_cast<RemoteCaller *>(caller_.get())) remote->markGone();
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A second close returns here, so fileClosed runs once per file.
    if (!file_) return;
    kmsim::ScopedCallerContext scope(caller_);
    kmsim::cleanupFile(file_);
    file_ = nullptr;
  }
  // Called after the file lock is released; fileClosed takes the host lock.
  core_->fileClosed(*device_);
}

// ---- the host ----------------------------------------------------------------------------------

HostCore::HostCore(HostedDriver driver, const DriverHost::Options &options)
    : driver_(std::move(driver)), options_(options) {
  // Without a tag, "p" plus the process id, e.g. "p4211".
  if (options_.instanceTag.empty()) {
    // Built by appending to a new string: GCC's -O3 reports a false -Wrestrict when a literal
    // is prepended to a string or assigned over one.
    std::string tag = "p";
    tag += std::to_string(::getpid());
    options_.instanceTag = std::move(tag);
  }
  loadStatus_ = static_cast<uint32_t>(kmsim::loadDriver(driver_.entry, driver_.serviceName, &loaded_));
  // A failed load keeps its status, and every later start reports that status instead of adding a
  // device.
  if (!NT_SUCCESS(static_cast<NTSTATUS>(loadStatus_))) loaded_ = nullptr;
}

HostCore::~HostCore() { stop(); }

// Callers hold lock_. Numbers come from nextNumber_, so at most one device matches.
std::shared_ptr<HostedDevice> HostCore::findLocked(int number) const {
  for (const auto &d : devices_) {
    if (d->number == number) return d;
  }
  return nullptr;
}

int HostCore::attach(const std::string &kind) {
  auto known = std::find_if(driver_.deviceKinds.begin(), driver_.deviceKinds.end(),
                            [&](const DeviceKind &k) { return k.name == kind; });
  // An unknown kind adds no device.
  if (known == driver_.deviceKinds.end()) return -1;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto device = std::make_shared<HostedDevice>();
  device->number = nextNumber_++;
  // Points into driver_.deviceKinds, which must not change while devices exist.
  device->kind = &*known;
  devices_.push_back(device);
  // After stop a device is still recorded and numbered, but never started.
  if (!stopped_) startLocked(*device);
  return device->number;
}

// Device add, prepare hardware, D0 entry; the interface is served only when all succeed.
bool HostCore::startLocked(HostedDevice &device, std::shared_ptr<usbsim::AttachedDevice> attachment) {
  device.departed.reset();
  // A replug while files of the previous object are open gets a new instance id: device 3
  // unplugged with one file open restarts as "...&3&g1".
  if (device.openFiles) ++device.generation;  // the previous object still lives
  device.removed = false;
  device.asleep = false;
  device.stopped = false;
  device.disabled = false;
  if (!loaded_) {
    device.startStatus = loadStatus_;
    return false;
  }
  // Only a re-enumeration passes an attachment; otherwise a new model of the device's kind is
  // built and its ids read from its descriptor.
  if (!attachment) {
    // A fresh device on the bus. The subscription belongs to the port, so later enumerations of
    // this device report to it too.
    attachment = std::make_shared<usbsim::AttachedDevice>(device.kind->make());
    attachment->setBusEventHandler(busEventHandler());
    readDeviceIds(attachment->model(), &device);
  }
  device.instanceId = instanceIdFor(device, options_.instanceTag, device.generation);
  kmsim::Device *object = nullptr;
  NTSTATUS status = kmsim::addDevice(loaded_, attachment, device.instanceId, &object);
  if (NT_SUCCESS(status)) {
    device.device = object;
    device.attachment = attachment;
    status = kmsim::startDevice(object);
  }
  device.startStatus = static_cast<uint32_t>(status);
  // On failure the bus handler is dropped and any device object removed, so the device keeps only
  // its start status.
  if (!NT_SUCCESS(status)) {
    // A device that does not start is taken away again, as plug and play does; it then has
    // nothing to tell the host.
    attachment->setBusEventHandler({});
    if (device.device) {
      kmsim::removeDevice(device.device);  // the object goes at once: nobody opened it
      device.device = nullptr;
    }
    device.attachment.reset();
    return false;
  }
  device.running = true;
  // The first enabled interface of this object gives the path; with none, nothing is announced and
  // no client can open it.
  for (const kmsim::DeviceInterface &i : kmsim::deviceInterfaces()) {
    if (i.device == object && i.enabled) {
      device.interfacePath = userModePath(i.symbolicLink);
      device.interfaceClass = i.interfaceClass;
      break;
    }
  }
  if (!device.interfacePath.empty()) announce(device, true);
  return true;
}

void HostCore::announce(const HostedDevice &device, bool present) {
  if (!observer_) return;
  win32sim::DeviceInterfaceEntry entry{device.interfaceClass, device.interfacePath};
  observer_(entry, present);
}

// The interface goes first, so no new client arrives while the device powers down.
void HostCore::takeDown(HostedDevice &device, bool surprise) {
  // The observer learns of the departure before the device object is touched.
  if (!device.interfacePath.empty()) announce(device, false);
  device.interfacePath.clear();
  if (device.device) {
    // Either way the framework destroys the object after its last file object goes.
    if (surprise) {
      kmsim::surpriseRemove(device.device);
    } else {
      kmsim::removeDevice(device.device);
    }
    device.device = nullptr;
  }
  // Afterwards the device is removed and not running; replug or enable starts it again.
  device.attachment.reset();
  device.departed.reset();
  device.running = false;
  device.asleep = false;
  device.stopped = false;
  device.removed = true;
}

usbsim::BusEventHandler HostCore::busEventHandler() {
  // Weak: a subscription must not keep a host alive. Events run on the bus's thread; the host's
  // lock orders them with attach, detach and stop.
  return [weak = weak_from_this()](const usbsim::BusEvent &event) {
    // An event arriving after the core is gone does nothing.
    if (auto core = weak.lock()) core->onBusEvent(event);
  };
}

void HostCore::onBusEvent(const usbsim::BusEvent &event) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // After stop no event changes a device.
  if (stopped_ || !event.attachment) return;
  for (auto &d : devices_) {
    if (event.kind == usbsim::BusEventKind::left) {
      // Only the enumeration the device object stands on now: one the host already removed (or
      // replaced) is none of the host's business any more.
      if (d->attachment != event.attachment || !d->device) continue;
      takeDown(*d, true);
      d->departed = event.attachment;
    } else {
      // An arrival matches a departed device by the identity of its model, so the same model
      // re-enumerated restarts on its new attachment.
      if (!d->departed || &d->departed->model() != &event.attachment->model()) continue;
      startLocked(*d, event.attachment);
    }
    // Each event acts on at most one device.
    return;
  }
}

bool HostCore::detach(int number) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto device = findLocked(number);
  // detach and surprise removal need a live device object, so a removed device cannot be removed
  // twice.
  if (!device || !device->device) return false;
  takeDown(*device, false);
  return true;
}

bool HostCore::surpriseRemove(int number) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto device = findLocked(number);
  if (!device || !device->device) return false;
  takeDown(*device, true);
  return true;
}

bool HostCore::replug(int number) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto device = findLocked(number);
  // Any device without a device object qualifies, including a disabled one, whose disabled flag
  // startLocked clears.
  if (!device || device->device || stopped_) return false;
  return startLocked(*device);
}

namespace {
bool decided(uint32_t *status, NTSTATUS result) {
  // status is optional; the result is true only for a success status.
  if (status) *status = static_cast<uint32_t>(result);
  return NT_SUCCESS(result);
}
}  // namespace

bool HostCore::stopDevice(int number, uint32_t *status) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto device = findLocked(number);
  // Only a running device that is not already stopped can be stopped.
  if (!device || !device->running || device->stopped) return decided(status, STATUS_INVALID_DEVICE_STATE);
  if (!decided(status, kmsim::queryStopDevice(device->device))) return false;
  // A sleeping device is woken first, so stopping starts from D0.
  if (device->asleep) {
    kmsim::wakeDevice(device->device);  // plug and play stops a device from D0, as it removes one
    device->asleep = false;
  }
  device->stopped = true;
  return decided(status, kmsim::stopDevice(device->device));
}

bool HostCore::startDevice(int number, uint32_t *status) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto device = findLocked(number);
  if (!device || !device->running || !device->stopped) return decided(status, STATUS_INVALID_DEVICE_STATE);
  NTSTATUS result = kmsim::startDevice(device->device);
  device->startStatus = static_cast<uint32_t>(result);
  // A failed start leaves the device stopped, so startDevice can be tried again.
  if (NT_SUCCESS(result)) device->stopped = false;
  return decided(status, result);
}

bool HostCore::disable(int number, uint32_t *status) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto device = findLocked(number);
  // A stopped device still has its object and can be disabled.
  if (!device || !device->device) return decided(status, STATUS_INVALID_DEVICE_STATE);
  if (!decided(status, kmsim::queryRemoveDevice(device->device))) return false;
  if (device->asleep) {
    kmsim::wakeDevice(device->device);  // an orderly removal starts from D0
    device->asleep = false;
  }
  takeDown(*device, false);
  device->disabled = true;
  return true;
}

bool HostCore::enable(int number) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto device = findLocked(number);
  // Only a device that disable removed can be enabled; a surprise-removed one needs replug.
  if (!device || !device->disabled || stopped_) return false;
  return startLocked(*device);
}

bool HostCore::sleep() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  bool ok = true;
  for (auto &d : devices_) {
    // Stopped and already sleeping devices are skipped.
    if (!d->running || d->asleep || d->stopped) continue;
    // The call comes before && so every device is put to sleep even after a failure, and each is
    // marked asleep whatever it returned.
    ok = NT_SUCCESS(kmsim::sleepDevice(d->device)) && ok;
    d->asleep = true;
  }
  return ok;
}

bool HostCore::resume() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  bool ok = true;
  for (auto &d : devices_) {
    if (!d->running || !d->asleep) continue;
    ok = NT_SUCCESS(kmsim::wakeDevice(d->device)) && ok;
    d->asleep = false;
  }
  return ok;
}

void HostCore::stop() {
  std::vector<std::shared_ptr<HostFile>> open;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A second stop returns here.
    if (stopped_) return;
    stopped_ = true;
    for (auto &d : devices_) {
      // No more bus events from here on (one already running finds the host stopped).
      if (d->attachment) d->attachment->setBusEventHandler({});
      if (d->departed) d->departed->setBusEventHandler({});
      d->departed.reset();
      if (d->asleep) {
        kmsim::wakeDevice(d->device);  // an orderly removal starts from D0
        d->asleep = false;
      }
      if (d->device) takeDown(*d, false);  // a stopped device has released its hardware already
    }
    // Files still alive are gathered under the lock and closed after it is released.
    for (auto &weak : files_) {
      if (auto file = weak.lock()) open.push_back(file);
    }
    files_.clear();
  }
  // Files still open end as if their clients had closed them; their devices then go.
  for (auto &file : open) file->close(false);
  open.clear();
  // Queued work items finish before the driver is unloaded.
  kmsim::drainWorkItems();
  if (loaded_) kmsim::unloadDriver(loaded_);
  loaded_ = nullptr;
}

std::shared_ptr<usbsim::DeviceModel> HostCore::model(int number) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto device = findLocked(number);
  if (!device || !device->device) return nullptr;
  // The model comes through the device object's attachment, so a device without one has none.
  usbsim::AttachedDevice *attachment = usbsim::attachedDeviceOf(kmsim::deviceHandle(device->device));
  if (attachment == nullptr) return nullptr;
  return attachment->sharedModel();
}

bool HostCore::accountingClean(std::string *report) const {
  std::ostringstream text;
  const kmsim::MemoryAccounting memory = kmsim::memoryAccounting();
  const size_t pool = kmsim::outstandingAllocations();
  const size_t events = kmsim::liveEventReferences();
  const size_t devices = kmsim::liveDeviceCount();
  const size_t resolution = kmsim::timerResolutionRequestsInForce();
  text << "pool allocations " << pool << ", regions " << memory.regions << " (" << memory.regionBytes
       << " bytes), system mappings " << memory.systemMappings << ", user mappings " << memory.userMappings
       << ", event references " << events << ", devices " << devices << ", timer resolution requests "
       << resolution;
  // The report is written whether or not anything is left.
  if (report) *report = text.str();
  // Clean only when all seven counts read zero.
  return pool == 0 && memory.regions == 0 && memory.systemMappings == 0 && memory.userMappings == 0 &&
         events == 0 && devices == 0 && resolution == 0;
}

std::vector<DeviceReport> HostCore::devices() const {
  // The reports are a copy, consistent at the moment of the call.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<DeviceReport> reports;
  for (const auto &d : devices_) {
    DeviceReport r;
    r.number = d->number;
    r.kind = d->kind->name;
    r.startStatus = d->startStatus;
    r.running = d->running;
    r.asleep = d->asleep;
    r.stopped = d->stopped;
    r.disabled = d->disabled;
    r.removed = d->removed;
    r.openFiles = d->openFiles;
    r.interfacePath = d->interfacePath;
    reports.push_back(r);
  }
  return reports;
}

std::vector<win32sim::DeviceInterfaceEntry> HostCore::interfaces() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<win32sim::DeviceInterfaceEntry> list;
  for (const auto &d : devices_) {
    if (!d->interfacePath.empty()) list.push_back({d->interfaceClass, d->interfacePath});
  }
  return list;
}

void HostCore::setInterfaceObserver(InterfaceObserver observer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  observer_ = std::move(observer);
}

uint32_t HostCore::openFile(const std::string &path, std::shared_ptr<kmsim::CallerContext> caller,
                            std::shared_ptr<HostFile> *file) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::shared_ptr<HostedDevice> device;
  for (const auto &d : devices_) {
    // Paths compare through sameInterfacePath; only devices serving an interface are candidates.
    if (!d->interfacePath.empty() && win32sim::sameInterfacePath(d->interfacePath, path)) device = d;
  }
  // A stopped host refuses every open even if the path still matches.
  if (!device || stopped_) return devstatus::objectNameNotFound;
  kmsim::FileObject *object = nullptr;
  NTSTATUS status;
  {
    kmsim::ScopedCallerContext scope(caller);
    status = kmsim::openFile(device->device, &object);
  }
  if (!NT_SUCCESS(status)) return static_cast<uint32_t>(status);
  // Only a successful open counts toward the device's open files.
  ++device->openFiles;
  *file = std::make_shared<HostFile>(shared_from_this(), device, object, std::move(caller));
  // Expired entries are pruned on each open, so the list grows only with files still alive.
  files_.erase(std::remove_if(files_.begin(), files_.end(), [](const auto &w) { return w.expired(); }),
               files_.end());
  files_.push_back(*file);
  return devstatus::success;
}

void HostCore::fileClosed(HostedDevice &device) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The count never goes below zero.
  if (device.openFiles) --device.openFiles;
}

}  // namespace hostsim
