/*
 * Lists the ASIO drivers registered on the machine. Each subkey of
 * HKEY_LOCAL_MACHINE\SOFTWARE\ASIO becomes one entry, and stringValue reads that subkey's CLSID
 * and Description values. The module path is then looked up under the class id in
 * HKEY_CLASSES_ROOT.
 */
#include <windows.h>

#include "asio_host.h"

namespace zerovanta {
namespace {

// Failing to open the key or read the value, or a value that is not a string, gives an empty
// string. size starts at MAX_PATH while the buffer has one more zeroed byte, so a value that fills
// it stays terminated, and a trailing NUL counted in size is dropped.
std::string stringValue(HKEY root, const std::string &path, const char *name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  char data[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH;
  DWORD type = 0;
  LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  return std::string(data, size > 0 && data[size - 1] == '\0' ? size - 1 : size);
}

}  // namespace

std::vector<AsioDriverEntry> listAsioDrivers() {
  std::vector<AsioDriverEntry> drivers;
  HKEY asio = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_ENUMERATE_SUB_KEYS, &asio) != ERROR_SUCCESS) return drivers;
  char name[256];
  for (DWORD index = 0; RegEnumKeyA(asio, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
    AsioDriverEntry entry;
    entry.name = name;
    const std::string path = std::string("SOFTWARE\\ASIO\\") + name;
    entry.classId = stringValue(HKEY_LOCAL_MACHINE, path, "CLSID");
    entry.description = stringValue(HKEY_LOCAL_MACHINE, path, "Description");
    // With no CLSID there is nothing to look up, so module stays empty; the null value name reads
    // the key's default value.
    if (!entry.classId.empty())
      entry.module = stringValue(HKEY_CLASSES_ROOT, "CLSID\\" + entry.classId + "\\InprocServer32", nullptr);
    drivers.push_back(entry);
  }
  RegCloseKey(asio);
  return drivers;
}

}  // namespace zerovanta
