// The ASIO host side of the zerovanta tool: drivers found under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO
// and created through COM, as any ASIO host application does. Nothing here links the DLL.
#pragma once

#include <string>
#include <vector>

namespace zerovanta {

struct AsioDriverEntry {
  std::string name;         // the key name under SOFTWARE\ASIO
  std::string classId;      // its "CLSID" value
  std::string description;  // its "Description" value
  std::string module;       // HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32, "" when missing
};

std::vector<AsioDriverEntry> listAsioDrivers();

// Prints every registered driver; exit code.
int runAsioList();
// Creates the named driver, initialises it and prints what it reports; exit code.
int runAsioInfo(const std::string &driverName);
// Runs regsvr32 (next to this program) on the module, /u for unregistering; exit code.
int runRegisterModule(const std::string &modulePath, bool unregister);

}  // namespace zerovanta
