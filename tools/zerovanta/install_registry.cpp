/*
 * Wraps the Win32 registry calls the install step needs under HKEY_LOCAL_MACHINE: probing keys,
 * creating them prefix by prefix, reading and writing REG_SZ values, and deleting values or empty
 * keys. Each function opens and closes its own key handle. readString also serves
 * HKEY_CLASSES_ROOT when registeredAsioModule looks up the driver's module.
 */
#include "install_registry.h"

#include <windows.h>

namespace zerovanta {

bool machineKeyExists(const std::string &path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool createMachineKey(const std::string &path, std::vector<std::string> *created) {
  // Walks the prefixes at each backslash. For A\B\C it checks A, then A\B; the last find returns
  // npos, so substr takes the whole path and the loop ends after that pass.
  for (size_t end = 0; end != std::string::npos;) {
    end = path.find('\\', end + 1);
    const std::string prefix = path.substr(0, end);
    if (machineKeyExists(prefix)) continue;
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, prefix.c_str(), &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    created->push_back(prefix);
  }
  return true;
}

namespace {

bool readString(HKEY root, const std::string &path, const std::string &name, std::string *value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  // The first call only asks for the size; the second fills a buffer of that size.
  LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  std::string data(size, '\0');
  if (status == ERROR_SUCCESS && size > 0)
    status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  // The second call updates size, and a stored terminating zero is dropped.
  data.resize(size);
  if (!data.empty() && data.back() == '\0') data.pop_back();
  *value = data;
  return true;
}

}  // namespace

bool readMachineString(const std::string &path, const std::string &name, std::string *value) {
  return readString(HKEY_LOCAL_MACHINE, path, name, value);
}

std::string registeredAsioModule(const std::string &driverName) {
  std::string classId, module;
  if (!readString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\" + driverName, "CLSID", &classId) || classId.empty()) return {};
  if (!readString(HKEY_CLASSES_ROOT, "CLSID\\" + classId + "\\InprocServer32", "", &module)) return {};
  return module;
}

bool writeMachineString(const std::string &path, const std::string &name, const std::string &value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
  const LSTATUS status = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                       static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool deleteMachineValue(const std::string &path, const std::string &name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
  const LSTATUS status = RegDeleteValueA(key, name.c_str());
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool deleteMachineKeyIfEmpty(const std::string &path) {
  HKEY key = nullptr;
  // A key that cannot be opened counts as already gone.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  char name[256];
  DWORD nameSize = sizeof name;
  // Success at index 0 in either enumeration means the key still holds something.
  const bool hasSubkey = RegEnumKeyA(key, 0, name, sizeof name) == ERROR_SUCCESS;
  const bool hasValue = RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (hasSubkey || hasValue) return false;
  return RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

}  // namespace zerovanta
