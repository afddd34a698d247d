/*
 * Turns a test root into one comparable text: each file and folder below it and each key and value
 * under HKLM and HKCR, collected in a map keyed by path so the lines come out sorted and two
 * snapshots compare as strings. dumpKey walks the registry recursively; files carry size,
 * modification time and a content hash.
 */
#include "root_snapshot.h"

#include <windows.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace zvtest {
namespace {

// An unopenable key is skipped silently; each value is recorded as "path [name]" with its type and
// raw bytes.
void dumpKey(HKEY parent, const std::string &name, const std::string &path, std::map<std::string, std::string> *out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  (*out)[path] = "key";
  char valueName[512];
  BYTE data[2048];
  // Enumeration ends at the first index not returning ERROR_SUCCESS.
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = sizeof valueName, dataSize = sizeof data, type = 0;
    if (RegEnumValueA(key, i, valueName, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    (*out)[path + " [" + std::string(valueName, nameSize) + "]"] =
        std::to_string(type) + ":" + std::string(reinterpret_cast<char *>(data), dataSize);
  }
  char subkey[512];
  for (DWORD i = 0; RegEnumKeyA(key, i, subkey, sizeof subkey) == ERROR_SUCCESS; ++i)
    dumpKey(key, subkey, path + "\\" + subkey, out);
  RegCloseKey(key);
}

}  // namespace

std::string snapshotRoot(const std::string &root) {
  std::map<std::string, std::string> entries;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Skips exactly "kernel" and anything starting "registry.db"; disabling recursion keeps their
    // contents out too.
    if (relative == "kernel" || relative.rfind("registry.db", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      entries[relative] = "folder";
      continue;
    }
    struct stat st {};
    ::stat(it->path().c_str(), &st);
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The modification time makes a rewrite with identical bytes still change the snapshot.
    entries[relative] = "file " + std::to_string(content.size()) + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " hash " + std::to_string(std::hash<std::string>{}(content));
  }
  // An empty name opens the root key itself.
  dumpKey(HKEY_LOCAL_MACHINE, "", "HKLM", &entries);
  dumpKey(HKEY_CLASSES_ROOT, "", "HKCR", &entries);
  std::ostringstream text;
  for (const auto &[name, what] : entries) text << name << " = " << what << "\n";
  return text.str();
}

}  // namespace zvtest
