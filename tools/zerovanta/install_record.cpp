/*
 * Stores install entries as text, one tab-separated line each: the kind's name, the path and, for
 * values only, the value name. load and save use the same format. add skips duplicates and both
 * add and remove keep the remaining entries in order.
 */
#include "install_record.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace zerovanta {
namespace {

constexpr std::array<const char *, 6> kKindNames = {"folder", "file", "key", "value", "registration", "daemon"};

// Fields are separated by tabs; no path, key or value name the install step writes holds one.
std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

}  // namespace

bool InstallRecord::load(const std::string &hostPath) {
  entries_.clear();
  std::ifstream in(hostPath);
  // A file that cannot be opened counts as an empty record only when it does not exist at all.
  if (!in) return ::access(hostPath.c_str(), F_OK) != 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> f = fields(line);
    const auto kind = std::find_if(kKindNames.begin(), kKindNames.end(), [&](const char *n) { return !f.empty() && f[0] == n; });
    if (kind == kKindNames.end() || f.size() < 2) return false;
    // The kind's index in kKindNames becomes the enum value, so the two orders must match.
    InstallEntry entry{static_cast<InstallEntry::Kind>(kind - kKindNames.begin()), f[1], f.size() > 2 ? f[2] : ""};
    // Exactly the value entries carry three fields; a file line with a third field, or any line
    // with four, fails the load.
    if ((entry.kind == InstallEntry::Kind::value) != (f.size() == 3) || f.size() > 3) return false;
    entries_.push_back(entry);
  }
  return true;
}

bool InstallRecord::save(const std::string &hostPath) const {
  const std::string temporary = hostPath + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const InstallEntry &e : entries_) {
      out << kKindNames[static_cast<size_t>(e.kind)] << '\t' << e.path;
      if (e.kind == InstallEntry::Kind::value) out << '\t' << e.name;
      out << '\n';
    }
    if (!out.flush()) return false;
  }
  // Renaming the temporary over the record replaces it in one step, so a reader sees either the
  // old file or the new one.
  return ::rename(temporary.c_str(), hostPath.c_str()) == 0;
}

bool InstallRecord::contains(const InstallEntry &entry) const {
  return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
}

bool InstallRecord::add(const InstallEntry &entry) {
  if (contains(entry)) return false;
  entries_.push_back(entry);
  return true;
}

void InstallRecord::remove(const InstallEntry &entry) { std::erase(entries_, entry); }

}  // namespace zerovanta
