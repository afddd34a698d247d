/*
 * Finds the package's build files relative to the running program and forms Windows paths inside
 * the install folder.
 */
#include "install_layout.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zerovanta {
namespace {

bool isFile(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first candidate that exists, else the first one (reported missing when it is needed).
std::string firstExisting(const std::vector<std::string> &candidates) {
  for (const std::string &c : candidates)
    if (isFile(c)) return c;
  return candidates.front();
}

}  // namespace

std::vector<PackageFile> packageFiles(const std::string &programFolder) {
  // The build tree's root is the parent of the program folder. The DLL comes from its dll/ folder;
  // the applet comes from dll/ or from next to the program.
  const std::string build = programFolder + "/..";
  return {
      {kDllFileName, build + "/dll/libQuilAsioZerovanta.so", true},
      {kAppletFileName, firstExisting({build + "/dll/QuilZerovanta.cpl", programFolder + "/QuilZerovanta.cpl"}), false},
      {kSettingsProgramFileName, firstExisting({programFolder + "/Mixcenter.exe", programFolder + "/Mixcenter"}), false},
  };
}

std::string installedWindowsPath(const std::string &fileName) { return std::string(kInstallFolder) + "\\" + fileName; }

std::string runningProgramFolder() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // When readlink fails, the current folder is used instead.
  if (n <= 0) return ".";
  // readlink does not terminate the text, so one byte is kept free for the terminator added here.
  self[n] = '\0';
  const std::string path = self;
  return path.substr(0, path.find_last_of('/'));
}

}  // namespace zerovanta
