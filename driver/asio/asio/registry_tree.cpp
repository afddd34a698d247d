#include "asio/registry_tree.h"

#include <string>
#include <vector>

namespace {

struct KeyName {
  std::string parent;  // relative to the root; "" for a key directly below it
  std::string name;
};

std::string join(const std::string &parent, const std::string &name) { return parent.empty() ? name : parent + "\\" + name; }

// Appends every key below parent\name, then the key itself.
void listDepthFirst(HKEY root, const std::string &parent, const std::string &name, std::vector<KeyName> *keys) {
  const std::string path = join(parent, name);
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) == ERROR_SUCCESS) {
    std::vector<std::string> children;
    char child[256];
    for (DWORD index = 0; RegEnumKeyA(key, index, child, sizeof child) == ERROR_SUCCESS; ++index) children.push_back(child);
    RegCloseKey(key);
    for (const std::string &c : children) listDepthFirst(root, path, c, keys);
  }
  keys->push_back({parent, name});
}

}  // namespace

bool uRegistryKeyExists(HKEY root, const char *path) {
  HKEY key = nullptr;
  if (RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

HKEY uCreateRegistryKey(HKEY root, const char *path) {
  HKEY key = nullptr;
  if (RegOpenKeyA(root, path, &key) == ERROR_SUCCESS) return key;
  const std::string full = path;
  const size_t split = full.find_last_of('\\');
  HKEY parent = root;
  bool closeParent = false;
  if (split != std::string::npos) {
    if (RegOpenKeyA(root, full.substr(0, split).c_str(), &parent) != ERROR_SUCCESS) return nullptr;
    closeParent = true;
  }
  const std::string name = split == std::string::npos ? full : full.substr(split + 1);
  if (RegCreateKeyA(parent, name.c_str(), &key) != ERROR_SUCCESS) key = nullptr;
  if (closeParent) RegCloseKey(parent);
  return key;
}

bool uDeleteRegistryTree(HKEY root, const char *path) {
  const std::string full = path;
  const size_t split = full.find_last_of('\\');
  std::vector<KeyName> keys;
  listDepthFirst(root, split == std::string::npos ? "" : full.substr(0, split),
                 split == std::string::npos ? full : full.substr(split + 1), &keys);
  bool allDeleted = true;
  for (const KeyName &key : keys) {
    HKEY parent = root;
    if (!key.parent.empty() && RegOpenKeyA(root, key.parent.c_str(), &parent) != ERROR_SUCCESS) {
      allDeleted = false;
      continue;
    }
    if (RegDeleteKeyA(parent, key.name.c_str()) != ERROR_SUCCESS) allDeleted = false;
    if (parent != root) RegCloseKey(parent);
  }
  return allDeleted;
}
