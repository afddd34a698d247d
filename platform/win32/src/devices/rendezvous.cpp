// Interface records of the daemon below the root folder, and whether the daemon lives.
#include "win32sim/device_rendezvous.h"
#include "win32sim/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace win32sim {

namespace {
constexpr const char *kRecordSuffix = ".interface";

bool endsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool readRecord(const std::string &file, PublishedInterface *record) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("path=", 0) == 0) record->entry.path = line.substr(5);
    if (line.rfind("socket=", 0) == 0) record->socketPath = line.substr(7);
  }
  return !record->entry.path.empty() && !record->socketPath.empty() &&
         classGuidFromInterfacePath(record->entry.path, &record->entry.classGuid);
}
}  // namespace

std::string kernelHostFolder() { return rootFolder() + "/kernel"; }
std::string interfaceRecordFolder() { return kernelHostFolder() + "/interfaces"; }
std::string daemonLockPath() { return kernelHostFolder() + "/host.lock"; }
std::string daemonSocketPath() { return kernelHostFolder() + "/host.sock"; }

bool daemonRunning() {
  int fd = ::open(daemonLockPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the shared lock taken when nobody held it
  return held;
}

std::vector<PublishedInterface> publishedInterfaces() {
  std::vector<PublishedInterface> found;
  if (!daemonRunning()) return found;
  const std::string folder = interfaceRecordFolder();
  DIR *dir = ::opendir(folder.c_str());
  if (!dir) return found;
  std::vector<std::string> names;
  while (dirent *e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (endsWith(name, kRecordSuffix)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());  // a stable order across enumerations
  for (const std::string &name : names) {
    PublishedInterface record;
    if (readRecord(folder + "/" + name, &record)) found.push_back(std::move(record));
  }
  return found;
}

bool writeInterfaceRecord(const std::string &recordName, const PublishedInterface &record) {
  const std::string folder = interfaceRecordFolder();
  const std::string finalPath = folder + "/" + recordName + kRecordSuffix;
  const std::string temporary = finalPath + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::ostringstream text;
  text << "path=" << record.entry.path << "\nsocket=" << record.socketPath << "\n";
  const std::string body = text.str();
  bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ok = ::close(fd) == 0 && ok;
  // Readers see either no record or a whole one.
  ok = ok && ::rename(temporary.c_str(), finalPath.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

void removeInterfaceRecord(const std::string &recordName) {
  ::unlink((interfaceRecordFolder() + "/" + recordName + kRecordSuffix).c_str());
}

}  // namespace win32sim
