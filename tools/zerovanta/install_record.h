// The record of what the install step made, so that uninstall removes exactly that: folders and
// files it created, registry keys it created and values it wrote (HKEY_LOCAL_MACHINE), the driver
// registration, and the daemon it started. Entries keep their order; a second install adds only
// what it made itself, so the record stays that of the first.
#pragma once

#include <string>
#include <vector>

namespace zerovanta {

struct InstallEntry {
  enum class Kind { folder, file, key, value, registration, daemon };
  Kind kind;
  std::string path;  // host path (folder, file), key path (key, value), Windows path of the DLL, pid
  std::string name;  // value name (value)
  bool operator==(const InstallEntry &) const = default;
};

class InstallRecord {
 public:
  // Reads the record at a host path; an absent file is an empty record. False when the file
  // exists but cannot be read or holds a line that is not an entry.
  bool load(const std::string &hostPath);
  // Writes the record (replacing the file atomically). False on failure.
  bool save(const std::string &hostPath) const;

  const std::vector<InstallEntry> &entries() const { return entries_; }
  bool contains(const InstallEntry &entry) const;
  // Adds an entry unless it is there; true when it was added.
  bool add(const InstallEntry &entry);
  void remove(const InstallEntry &entry);

 private:
  std::vector<InstallEntry> entries_;
};

}  // namespace zerovanta
