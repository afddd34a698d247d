// Where the installed package lives below the root folder, and where its files come from in the
// build tree. The Windows paths are the ones the installed system reads: the install folder
// C:\Program Files\Quil\Zerovanta\ holds the ASIO driver DLL, the control panel applet and the
// settings program, side by side.
#pragma once

#include <string>
#include <vector>

namespace zerovanta {

inline constexpr char kInstallFolder[] = "C:\\Program Files\\Quil\\Zerovanta";
inline constexpr char kDllFileName[] = "QuilAsioZerovanta.dll";
inline constexpr char kAppletFileName[] = "QuilZerovanta.cpl";
inline constexpr char kSettingsProgramFileName[] = "Mixcenter.exe";
// The record of what the install step made, read back by uninstall; inside the install folder.
inline constexpr char kInstallRecordFileName[] = "Uninstall.record";

// Registry entries the installed system reads (HKEY_LOCAL_MACHINE).
inline constexpr char kInstallPathKey[] = "Software\\Quil\\Zerovanta";  // "InstallPath", read by controlPanel
inline constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilAsioZerovanta_is1";
inline constexpr char kControlPanelCplsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cpls";

// One file of the package: its name in the install folder and the build file it is copied from.
struct PackageFile {
  std::string name;
  std::string source;     // host path in the build tree
  bool required = false;  // the DLL; the applet and the settings program are installed when built
};

// The package's files as built next to this program (bin/ and dll/ of the build tree).
std::vector<PackageFile> packageFiles(const std::string &programFolder);

// Windows path of a file in the install folder.
std::string installedWindowsPath(const std::string &fileName);

// The folder of the running program.
std::string runningProgramFolder();

}  // namespace zerovanta
