// Registered device interfaces: class GUID and symbolic link per device, enabled while the device
// runs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework.h"

namespace kmsim {
namespace {

// Keeps one process-wide list of device interfaces, each a class GUID, a symbolic link built from
// the device's instance id, the owning device and an enabled flag. registerInterface adds an entry
// once per link, the enable functions flip the flag as the device starts and stops, and
// forgetInterfaces drops a device's entries before it is deleted. Lookups return copies of
// matching entries. Every access holds the registry mutex, and registerInterface takes a device's
// stateMutex inside it, so that lock order must be kept.
struct Registration {
  GUID interfaceClass;
  std::string symbolicLink;
  Device *device;
  bool enabled;
};

struct Registry {
  std::mutex mutex;
  std::vector<Registration> entries;
};

Registry &registry() {
  // Allocated once and never destroyed, so it is still there for calls made while the process
  // exits.
  static Registry *state = new Registry();
  return *state;
}

bool sameGuid(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

std::string guidText(const GUID &guid) {
  char text[40];
  // Braced lower-case hex: 38 characters plus the terminator fit the 40-byte buffer.
  std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// "\\?\" + the instance id with '\' as '#' + "#{guid}" (+ "\reference" when one is given).
std::string symbolicLinkFor(const Device &device, const GUID &interfaceClass, const std::wstring &reference) {
  std::string instance = device.instanceId;
  // Example: instance USB\VID_1\5 appears as USB#VID_1#5 in the link.
  std::replace(instance.begin(), instance.end(), '\\', '#');
  // Appended piece by piece: GCC's -O3 reports a false -Wrestrict on chained operator+ of strings.
  std::string link = "\\\\?\\";
  link.append(instance).append("#").append(guidText(interfaceClass));
  if (!reference.empty()) link.append("\\").append(reference.begin(), reference.end());
  return link;
}

}  // namespace

void registerInterface(Device &device, const GUID &interfaceClass, const std::wstring &referenceString) {
  std::string link = symbolicLinkFor(device, interfaceClass, referenceString);
  std::lock_guard<std::mutex> lock(registry().mutex);
  for (const Registration &entry : registry().entries) {
    // A second registration with the same link is ignored.
    if (entry.symbolicLink == link) return;
  }
  bool running;
  {
    std::lock_guard<std::mutex> state(device.stateMutex);
    // An interface registered while the device runs starts enabled; otherwise setInterfacesEnabled
    // enables it at start.
    running = device.inD0 && !device.gone;
  }
  registry().entries.push_back({interfaceClass, link, &device, running});
}

void setInterfacesEnabled(Device &device, bool enabled) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  for (Registration &entry : registry().entries) {
    if (entry.device == &device) entry.enabled = enabled;
  }
}

void setInterfaceEnabled(Device &device, const GUID &interfaceClass, bool enabled) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  for (Registration &entry : registry().entries) {
    if (entry.device == &device && sameGuid(entry.interfaceClass, interfaceClass)) entry.enabled = enabled;
  }
}

void forgetInterfaces(Device &device) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto &entries = registry().entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Registration &e) { return e.device == &device; }),
                entries.end());
}

std::vector<DeviceInterface> deviceInterfaces(const GUID *interfaceClass) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  std::vector<DeviceInterface> result;
  for (const Registration &entry : registry().entries) {
    // A null class returns every registered interface.
    if (interfaceClass && !sameGuid(entry.interfaceClass, *interfaceClass)) continue;
    result.push_back({entry.interfaceClass, entry.symbolicLink, entry.device, entry.enabled});
  }
  return result;
}

Device *deviceForInterface(const std::string &symbolicLink) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  for (const Registration &entry : registry().entries) {
    // Disabled links resolve to null, so a stopped or removed device is not handed out.
    if (entry.enabled && entry.symbolicLink == symbolicLink) return entry.device;
  }
  return nullptr;
}

}  // namespace kmsim
