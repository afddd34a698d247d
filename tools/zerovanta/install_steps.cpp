/*
 * Carries out install and uninstall of the package below the root folder that win32sim maps
 * Windows paths to. Installer::install copies the package files, writes registry values, registers
 * the driver through regsvr32 and starts vorfluxd, noting in the install record each thing it
 * newly made. uninstall reloads that record, drops entries the install step could not have
 * produced, undoes the rest in reverse order and removes folders last. The record is the state the
 * two runs share. dirty_ tells whether this run added to it, so that it is saved at the end or on
 * failure.
 */
#include "install_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_program.h"
#include "install_layout.h"
#include "install_record.h"
#include "install_registry.h"
#include "win32sim/device_rendezvous.h"
#include "win32sim/paths.h"

namespace zerovanta {
namespace {

using Kind = InstallEntry::Kind;

constexpr char kAsioKey[] = "SOFTWARE\\ASIO";
constexpr char kDisplayName[] = "Quil ASIO Zerovanta";
constexpr char kAsioDriverName[] = "Quil Zerovanta";

bool exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool readWhole(const std::string &path, std::string *content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Copies source to target (executable, replaced atomically) unless target already holds the same
// bytes. *changed tells whether it wrote.
bool copyIfDifferent(const std::string &source, const std::string &target, bool *changed) {
  std::string wanted, present;
  *changed = false;
  if (!readWhole(source, &wanted)) return false;
  // When the target already holds the same bytes, nothing is written and *changed stays false, so
  // a repeat install records no file.
  if (readWhole(target, &present) && present == wanted) return true;
  const std::string temporary = target + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(wanted.data(), static_cast<std::streamsize>(wanted.size()));
    if (!out.flush()) return false;
  }
  // If chmod or rename fails, the temporary is removed so no .new file is left behind.
  if (::chmod(temporary.c_str(), 0755) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  *changed = true;
  return true;
}

// What registration writes for a module: its full path in lower case.
std::string registrationPath(const std::string &windowsPath) {
  std::string path = win32sim::hostPath(windowsPath.c_str());
  // registerDriver and undo compare this string with the stored module path exactly.
  for (char &c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

// The pid of the daemon that install started, when that process is still a vorfluxd.
bool isRunningDaemon(const std::string &pid) {
  char target[4096];
  const std::string link = "/proc/" + pid + "/exe";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char *base = std::strrchr(target, '/');
  // The process must be a vorfluxd binary (by name prefix) and win32sim must report a daemon
  // running; otherwise the pid is treated as not ours.
  return base != nullptr && std::strncmp(base + 1, "vorfluxd", 8) == 0 && win32sim::daemonRunning();
}

class Installer {
 public:
  explicit Installer(const std::string &bin)
      : bin_(bin), folder_(win32sim::hostPath(kInstallFolder)), recordPath_(folder_ + "/" + kInstallRecordFileName) {}

  int install() {
    // The record is loaded first so that note() can tell what earlier installs already made.
    if (!record_.load(recordPath_)) return fail("the install record " + recordPath_ + " cannot be read");
    const std::vector<PackageFile> files = packageFiles(bin_);
    for (const PackageFile &f : files)
      if (f.required && !exists(f.source)) return fail("the build has no " + f.source + " (build first)");
    if (!makeFolders()) return fail("cannot create " + folder_ + ": " + std::strerror(errno));
    std::vector<std::string> installed;
    for (const PackageFile &f : files) {
      if (!exists(f.source)) {
        say("not built, left out: " + f.name);
        continue;
      }
      const std::string target = folder_ + "/" + f.name;
      bool changed = false;
      if (!copyIfDifferent(f.source, target, &changed)) return fail("cannot copy " + f.source + " to " + target);
      // Only a file this run wrote is recorded; an identical file already in place gets no new
      // entry.
      if (changed) {
        say("copied " + f.name + " to " + kInstallFolder);
        note({Kind::file, target, ""});
      }
      // Every present file counts as installed, changed or not, so an unchanged applet is still
      // registered.
      installed.push_back(f.name);
    }
    const std::string location = std::string(kInstallFolder) + "\\";
    if (!setValue(kInstallPathKey, "InstallPath", kInstallFolder) || !setValue(kUninstallKey, "InstallLocation", location) ||
        !setValue(kUninstallKey, "DisplayName", kDisplayName))
      return fail("cannot write the install location values under HKEY_LOCAL_MACHINE");
    for (const std::string &name : installed)
      if (name == kAppletFileName && !setValue(kControlPanelCplsKey, "QuilZerovanta", installedWindowsPath(name)))
        return fail("cannot register the control panel applet");
    // Registration runs after the DLL is copied, and the daemon starts only once everything else
    // has succeeded.
    if (!registerDriver()) return fail("regsvr32 could not register " + installedWindowsPath(kDllFileName));
    if (!startDaemon()) return fail("vorfluxd did not start");
    // The record is saved only when this run added an entry, so a repeat install leaves the file
    // untouched.
    if (dirty_ && !record_.save(recordPath_)) return fail("cannot write the install record " + recordPath_);
    std::printf(dirty_ ? "installed in %s\n" : "already installed in %s: nothing changed\n", kInstallFolder);
    return 0;
  }

  int uninstall() {
    if (!record_.load(recordPath_)) return fail("the install record " + recordPath_ + " cannot be read");
    if (record_.entries().empty()) {
      std::printf("nothing to remove: no install record in %s\n", kInstallFolder);
      return 0;
    }
    bool complete = true;
    // The record is a file below the root: only entries the install step could have written are
    // taken back, so that an edited record cannot make uninstall delete anything else.
    std::vector<InstallEntry> entries;
    for (const InstallEntry &e : record_.entries()) {
      if (installCouldMake(e)) {
        entries.push_back(e);
      } else {
        say("ignored, not the package's: " + e.path + (e.name.empty() ? "" : " \"" + e.name + "\""));
        complete = false;
      }
    }
    // Reverse order undoes the later steps first: the daemon stops and the driver is unregistered
    // before values and keys go. Folder entries wait. Each failure clears complete, but the loop
    // goes on.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) complete = undo(*it) && complete;
    // The record file is removed before the folders so that the install folder can become empty.
    if (::unlink(recordPath_.c_str()) != 0 && errno != ENOENT) complete = false;
    // Folders come first in the record and go last, once their files are gone.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->kind == Kind::folder && ::rmdir(it->path.c_str()) != 0 && errno != ENOENT) {
        say("left in place (not empty): " + it->path);
        complete = false;
      }
    std::printf(complete ? "uninstalled\n" : "uninstalled; some items were left in place\n");
    return complete ? 0 : 1;
  }

 private:
  int fail(const std::string &what) {
    // A failure still saves what this run made, so a later uninstall can take it back.
    if (dirty_) record_.save(recordPath_);
    std::fprintf(stderr, "zerovanta: %s\n", what.c_str());
    return 1;
  }
  void say(const std::string &what) {
    std::printf("%s\n", what.c_str());
    std::fflush(stdout);  // before the output of a child program that follows
  }
  // add is evaluated first, so every entry is attempted; dirty_ only ever turns on.
  void note(const InstallEntry &entry) { dirty_ = record_.add(entry) || dirty_; }

  bool makeFolders() {
    std::vector<std::string> made;
    // Creates each missing level from the top. For /a/b/c it checks /a, then /a/b, then /a/b/c,
    // the last after find returns npos.
    for (size_t end = folder_.find('/', 1); ; end = folder_.find('/', end + 1)) {
      const std::string prefix = folder_.substr(0, end);
      if (!exists(prefix)) {
        if (::mkdir(prefix.c_str(), 0755) != 0) return false;
        made.push_back(prefix);
      }
      if (end == std::string::npos) break;
    }
    // Folders are noted outermost first, so uninstall's reverse pass removes the innermost one
    // first.
    for (const std::string &m : made) note({Kind::folder, m, ""});
    return true;
  }

  bool setValue(const std::string &key, const std::string &name, const std::string &value) {
    std::vector<std::string> created;
    if (!createMachineKey(key, &created)) return false;
    for (const std::string &k : created) note({Kind::key, k, ""});
    std::string present;
    // An equal value is left alone and not recorded, so uninstall does not delete a value install
    // did not write.
    if (readMachineString(key, name, &present) && present == value) return true;
    if (!writeMachineString(key, name, value)) return false;
    say("wrote HKEY_LOCAL_MACHINE\\" + key + " \"" + name + "\" = \"" + value + "\"");
    note({Kind::value, key, name});
    return true;
  }

  bool registerDriver() {
    const std::string dll = installedWindowsPath(kDllFileName);
    // Registration creates SOFTWARE\ASIO when it is missing; it is then ours to remove.
    const bool hadAsioKey = machineKeyExists(kAsioKey);
    std::string ignored;
    // The comparison is against the lower-cased host path, the form registration stores.
    if (registeredAsioModule(kAsioDriverName) == registrationPath(dll)) {
      note({Kind::registration, dll, ""});  // kept as it is, and taken back by uninstall
      return true;
    }
    if (runChildProgram(bin_ + "/regsvr32", {"/s", dll}, &ignored) != 0) return false;
    // The ASIO key is noted only when it appeared with this regsvr32 run.
    if (!hadAsioKey && machineKeyExists(kAsioKey)) note({Kind::key, kAsioKey, ""});
    if (!record_.contains({Kind::registration, dll, ""})) {
      say("registered the ASIO driver " + dll);
      note({Kind::registration, dll, ""});
    }
    return true;
  }

  bool startDaemon() {
    // A daemon that is already running is not recorded, so uninstall will not stop it.
    if (win32sim::daemonRunning()) return true;
    std::string output;
    if (runChildProgram(bin_ + "/vorfluxd", {"--background"}, &output) != 0) return false;
    // The pid is read after the last "pid " in the output. atol stops at the first non-digit, and
    // to_string gives "0" when no digits follow.
    const size_t at = output.rfind("pid ");
    if (at == std::string::npos) return false;
    const std::string pid = std::to_string(std::atol(output.c_str() + at + 4));
    // Iterates over a copy because remove changes the entries; earlier daemon pids are replaced by
    // the new one.
    for (const InstallEntry &e : std::vector<InstallEntry>(record_.entries()))
      if (e.kind == Kind::daemon) record_.remove(e);
    note({Kind::daemon, pid, ""});
    say("started vorfluxd (pid " + pid + ") for " + win32sim::rootFolder());
    return true;
  }

  bool installCouldMake(const InstallEntry &e) const {
    switch (e.kind) {
      case Kind::folder: {
        const std::string root = win32sim::rootFolder() + "/";
        // With root /r and install folder /r/C/P, /r/C qualifies, while /r (not strictly below the
        // root) and /r/X (not an ancestor) do not.
        return e.path.size() > root.size() && e.path.compare(0, root.size(), root) == 0 &&
               (e.path == folder_ || folder_.compare(0, e.path.size() + 1, e.path + "/") == 0);
      }
      case Kind::file:
        for (const char *name : {kDllFileName, kAppletFileName, kSettingsProgramFileName})
          if (e.path == folder_ + "/" + name) return true;
        return false;
      case Kind::key:
        if (e.path == kAsioKey) return true;
        for (const std::string key : {kInstallPathKey, kUninstallKey, kControlPanelCplsKey})
          if (e.path == key || key.compare(0, e.path.size() + 1, e.path + "\\") == 0) return true;
        return false;
      case Kind::value:
        return (e.path == kInstallPathKey && e.name == "InstallPath") ||
               (e.path == kUninstallKey && (e.name == "InstallLocation" || e.name == "DisplayName")) ||
               (e.path == kControlPanelCplsKey && e.name == "QuilZerovanta");
      case Kind::registration: return e.path == installedWindowsPath(kDllFileName);
      // All digits, so the entry can only form a /proc path for a pid.
      case Kind::daemon: return !e.path.empty() && e.path.find_first_not_of("0123456789") == std::string::npos;
    }
    return false;
  }

  bool undo(const InstallEntry &e) {
    switch (e.kind) {
      case Kind::daemon:
        // A pid that is no longer a running vorfluxd counts as done, not as a failure.
        if (!isRunningDaemon(e.path)) return true;
        say("stopping vorfluxd (pid " + e.path + ")");
        return runChildProgram(bin_ + "/vorfluxd", {"--stop"}) == 0;
      case Kind::registration: {
        // A registration that now names another module is no longer this install's.
        if (registeredAsioModule(kAsioDriverName) != registrationPath(e.path)) return true;
        std::string ignored;
        const bool ok = runChildProgram(bin_ + "/regsvr32", {"/s", "/u", e.path}, &ignored) == 0;
        if (ok) say("unregistered the ASIO driver " + e.path);
        return ok;
      }
      case Kind::value:
        // A value that is already gone is not an error.
        if (deleteMachineValue(e.path, e.name)) say("removed HKEY_LOCAL_MACHINE\\" + e.path + " \"" + e.name + "\"");
        return true;
      case Kind::key:
        // A key that still holds other entries is kept, and the uninstall counts as incomplete.
        if (deleteMachineKeyIfEmpty(e.path)) return true;
        say("left in place (not empty): HKEY_LOCAL_MACHINE\\" + e.path);
        return false;
      case Kind::file:
        if (::unlink(e.path.c_str()) == 0) say("removed " + e.path);
        return true;
      case Kind::folder: return true;  // after the record itself
    }
    return true;
  }

  std::string bin_;
  std::string folder_;
  std::string recordPath_;
  InstallRecord record_;
  bool dirty_ = false;
};

}  // namespace

// Both runs look for the build files, regsvr32 and vorfluxd next to the running program.
int runInstall() { return Installer(runningProgramFolder()).install(); }

int runUninstall() { return Installer(runningProgramFolder()).uninstall(); }

}  // namespace zerovanta
