/*
 * Publishes a DriverHost to other processes of the same user. start makes both folders owner-only,
 * takes an exclusive lock so that only one host serves the root, and deletes records a dead host
 * left. It then listens on the daemon socket, handing each connection to serveDeviceConnection
 * with the host's core. While running, each interface the host announces gets a record naming the
 * socket, and an interface that goes away loses its record. stop detaches the observer, removes
 * the records and stops the server; the lock file stays open until destruction.
 */
#include "hostsim/published_host.h"

#include "device_connection.h"
#include "host_core.h"
#include "socket_server.h"

#include "win32sim/device_rendezvous.h"
#include "win32sim/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace hostsim {

namespace {

// An owner-only folder: created 0700, and an existing one must be ours and closed to others.
bool ownerOnlyFolder(const std::string &path, std::string *error) {
  // EEXIST is not an error: the checks below decide whether the existing path may be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // lstat rather than stat: a symbolic link fails S_ISDIR, so a link to another folder is refused.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    *error = path + " is not a folder of this user";
    return false;
  }
  // Any group or other bit narrows the folder to 0700; for example, mode 0755 gives 0755 & 0077 =
  // 055.
  if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    *error = "cannot restrict " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string recordNameOf(const std::string &interfacePath) {
  // The instance part between the second and third '#' is unique per device of a host.
  std::string name;
  for (char c : interfacePath) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

}  // namespace

PublishedHost::PublishedHost(DriverHost &host) : host_(host) {}

PublishedHost::~PublishedHost() {
  stop();
  if (lockFile_ >= 0) ::close(lockFile_);  // releases the lock
}

bool PublishedHost::start(AdminHandler admin, std::string *error) {
  if (!ownerOnlyFolder(win32sim::kernelHostFolder(), error) ||
      !ownerOnlyFolder(win32sim::interfaceRecordFolder(), error)) {
    return false;
  }
  int lock = ::open(win32sim::daemonLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    *error = "cannot open " + win32sim::daemonLockPath() + ": " + std::strerror(errno);
    return false;
  }
  // LOCK_NB makes a second host fail at once instead of waiting; the lock lasts while lockFile_
  // stays open.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    *error = "a kernel host already serves this root (" + win32sim::rootFolder() + ")";
    ::close(lock);
    return false;
  }
  lockFile_ = lock;
  // Records a host that died left behind describe nothing now.
  if (DIR *dir = ::opendir(win32sim::interfaceRecordFolder().c_str())) {
    while (dirent *e = ::readdir(dir)) {
      // Skips ".", ".." and any hidden name.
      if (e->d_name[0] != '.') ::unlinkat(dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
  }

  server_ = std::make_unique<SocketServer>();
  // The handler holds the core by shared_ptr, so a connection keeps it alive even past this host.
  std::shared_ptr<HostCore> core = host_.core();
  if (!server_->start(win32sim::daemonSocketPath(),
                      [core, admin](int socket) { serveDeviceConnection(*core, socket, admin); }, error)) {
    server_.reset();
    stop();
    return false;
  }
  // The observer is set before the current list is read, so an interface appearing in between is
  // still published.
  host_.setInterfaceObserver(
      [this](const win32sim::DeviceInterfaceEntry &entry, bool present) { publish(entry, present); });
  for (const auto &entry : host_.interfaces()) publish(entry, true);
  return true;
}

void PublishedHost::publish(const win32sim::DeviceInterfaceEntry &entry, bool present) {
  // Serializes record writes from announcements with the removals in stop.
  std::lock_guard<std::mutex> guard(recordsLock_);
  if (present) {
    win32sim::PublishedInterface record{entry, win32sim::daemonSocketPath()};
    win32sim::writeInterfaceRecord(recordNameOf(entry.path), record);
  } else {
    win32sim::removeInterfaceRecord(recordNameOf(entry.path));
  }
}

void PublishedHost::stop() {
  if (!server_) return;
  host_.setInterfaceObserver(nullptr);
  {
    // The host's list first: announcements take the host's lock, then this one, never the reverse.
    const auto entries = host_.interfaces();
    std::lock_guard<std::mutex> guard(recordsLock_);
    for (const auto &entry : entries) win32sim::removeInterfaceRecord(recordNameOf(entry.path));
  }
  server_->stop();
  server_.reset();
}

}  // namespace hostsim
