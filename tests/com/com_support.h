// Shared pieces of the COM tests: running regsvr32 and reading the registry as a whole.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "child_process.h"

namespace comtest {

// Runs regsvr32 silently with /s, adding /u to unregister, and returns its exit status, which the
// tests read as the kind of failure.
inline int regsvr32(const std::string &module, bool unregister = false) {
  std::vector<std::string> args{"/s"};
  if (unregister) args.push_back("/u");
  args.push_back(module);
  zvtest::ChildProcess child(zvtest::siblingProgram("regsvr32"), args);
  return child.wait();
}

// Every key and value below root\path as "key|value" → "type:data".
inline void snapshot(HKEY root, const std::string &path, std::map<std::string, std::string> *out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  (*out)[path] = "key";
  // Names and data are read into 256- and 1024-byte buffers, and the loop stops at the first
  // error. A value whose name or data does not fit therefore ends the listing of that key's
  // values.
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD chars = sizeof name;
    BYTE data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueA(key, i, name, &chars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    (*out)[path + "|" + name] = std::to_string(type) + ":" + std::string(reinterpret_cast<char *>(data), size);
  }
  char child[256];
  // Subkeys are walked depth-first. Each one is recorded with the "key" marker, so empty keys also
  // show up in comparisons.
  for (DWORD i = 0; RegEnumKeyA(key, i, child, sizeof child) == ERROR_SUCCESS; ++i) snapshot(root, path + "\\" + child, out);
  RegCloseKey(key);
}

inline std::string stringValue(HKEY root, const std::string &path, const char *name) {
  char data[512] = {};
  // One byte is held back so the zeroed buffer stays terminated. A missing key or value, a
  // non-string type and a value too long for the buffer all read as "<missing>".
  DWORD size = sizeof data - 1;
  if (RegGetValueA(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) return "<missing>";
  return data;
}

}  // namespace comtest
