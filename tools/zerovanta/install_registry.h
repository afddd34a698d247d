// The install step's registry work under HKEY_LOCAL_MACHINE: keys made one level at a time so
// that the record names each key the step created, and string values written only when they
// differ.
#pragma once

#include <string>
#include <vector>

namespace zerovanta {

bool machineKeyExists(const std::string &path);
// Creates the key and every missing parent; the paths of the keys it created, outermost first,
// are appended to created. False when a key could not be created.
bool createMachineKey(const std::string &path, std::vector<std::string> *created);
// The REG_SZ value, or false when it is absent or not a string.
bool readMachineString(const std::string &path, const std::string &name, std::string *value);
// Writes a REG_SZ value with its terminating zero. False on failure.
bool writeMachineString(const std::string &path, const std::string &name, const std::string &value);
bool deleteMachineValue(const std::string &path, const std::string &name);
// The module registered for the ASIO driver of that name (HKLM\SOFTWARE\ASIO\<name> "CLSID", then
// HKCR\CLSID\{id}\InprocServer32), "" when it is not registered.
std::string registeredAsioModule(const std::string &driverName);
// Deletes the key only when it has neither subkeys nor values left; true when it is gone.
bool deleteMachineKeyIfEmpty(const std::string &path);

}  // namespace zerovanta
