// zerovanta install / uninstall run as child programs in a root of the case's own.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "child_process.h"
#include "published_mixer.h"
#include "root_snapshot.h"
#include "temp_root.h"
#include "win32sim/device_rendezvous.h"
#include "win32sim/paths.h"

namespace {

constexpr char kInstallFolder[] = "c/Program Files/Quil/Zerovanta";

std::string machineString(HKEY root, const std::string &path, const char *name) {
  char data[600] = {};
  DWORD size = sizeof data - 1;
  if (RegGetValueA(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) return "<absent>";
  return data;
}

std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int run(const std::string &verb) {
  zvtest::ChildProcess child(zvtest::siblingProgram("zerovanta-install"), {verb});
  return child.wait(60000);
}

// A mixer served below the case's root holds the daemon lock, so install starts no daemon.
class Install : public ::testing::Test {
 protected:
  zvtest::PublishedMixer served;
  const zvtest::TempRoot &root = served.root;
};

TEST_F(Install, PutsThePackageAndTheValuesWhereTheInstalledSystemReadsThem) {
  ASSERT_TRUE(served.started);
  ASSERT_EQ(run("install"), 0);
  const std::string dll = root.hostPath(std::string(kInstallFolder) + "/QuilAsioZerovanta.dll");
  EXPECT_TRUE(std::filesystem::is_regular_file(dll));
  // controlPanel appends "\Mixcenter.exe" itself; the applet appends "Mixcenter.exe" directly.
  EXPECT_EQ(machineString(HKEY_LOCAL_MACHINE, "Software\\Quil\\Zerovanta", "InstallPath"), "C:\\Program Files\\Quil\\Zerovanta");
  EXPECT_EQ(machineString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilAsioZerovanta_is1",
                          "InstallLocation"),
            "C:\\Program Files\\Quil\\Zerovanta\\");
  const std::string classId = machineString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Quil Zerovanta", "CLSID");
  ASSERT_NE(classId, "<absent>");
  EXPECT_EQ(machineString(HKEY_CLASSES_ROOT, "CLSID\\" + classId + "\\InprocServer32", nullptr), lower(dll));
}

// The applet and the driver's controlPanel each find the settings program by their own rule: the
// applet appends "Mixcenter.exe" to "InstallLocation", controlPanel "\Mixcenter.exe" to
// "InstallPath". Both must name the installed program; the control panel finds the applet by its
// "Cpls" value.
TEST_F(Install, BothInstallLocationRulesNameTheInstalledSettingsProgram) {
  ASSERT_EQ(run("install"), 0);
  const std::string installed = root.hostPath(std::string(kInstallFolder) + "/Mixcenter.exe");
  ASSERT_TRUE(std::filesystem::is_regular_file(installed)) << "the build makes Mixcenter.exe";
  const std::string location = machineString(
      HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilAsioZerovanta_is1", "InstallLocation");
  const std::string path = machineString(HKEY_LOCAL_MACHINE, "Software\\Quil\\Zerovanta", "InstallPath");
  EXPECT_EQ(win32sim::hostPath((location + "Mixcenter.exe").c_str()), installed);
  EXPECT_EQ(win32sim::hostPath((path + "\\Mixcenter.exe").c_str()), installed);
  const std::string applet = machineString(
      HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cpls", "QuilZerovanta");
  EXPECT_TRUE(std::filesystem::is_regular_file(win32sim::hostPath(applet.c_str()))) << applet;
  EXPECT_EQ(win32sim::hostPath(applet.c_str()), root.hostPath(std::string(kInstallFolder) + "/QuilZerovanta.cpl"));
}

// The installed module is the one COM loads: an ASIO host creates the driver from the install
// folder and it answers for the served mixer.
TEST_F(Install, AnAsioHostCreatesTheInstalledDriver) {
  ASSERT_EQ(run("install"), 0);
  zvtest::ChildProcess info(zvtest::siblingProgram("zerovanta-asio"), {"asio", "info"});
  EXPECT_EQ(info.wait(60000), 0);
}

TEST_F(Install, InstallingTwiceChangesNothingTheSecondTime) {
  ASSERT_EQ(run("install"), 0);
  const std::string first = zvtest::snapshotRoot(root.path());
  ASSERT_EQ(run("install"), 0);
  EXPECT_EQ(zvtest::snapshotRoot(root.path()), first);
}

// Things that were there before install stay, with their values: a key install writes into, a
// value beside its own, a folder beside its own.
TEST_F(Install, UninstallTakesBackExactlyWhatInstallMade) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Quil", &key), ERROR_SUCCESS);
  const char other[] = "kept";
  RegSetValueExA(key, "Other", 0, REG_SZ, reinterpret_cast<const BYTE *>(other), sizeof other);
  RegCloseKey(key);
  root.writeFile("c/Program Files/Other/readme.txt", "someone else's");
  const std::string before = zvtest::snapshotRoot(root.path());

  ASSERT_EQ(run("install"), 0);
  ASSERT_EQ(run("install"), 0);
  ASSERT_NE(zvtest::snapshotRoot(root.path()), before);
  EXPECT_EQ(run("uninstall"), 0);
  EXPECT_EQ(zvtest::snapshotRoot(root.path()), before);
  EXPECT_EQ(run("uninstall"), 0) << "a second uninstall finds nothing to remove";
}

// A file the user put into the install folder is not the package's: it stays, with its folder,
// and uninstall says it left something.
TEST_F(Install, UninstallLeavesAFileItDidNotMake) {
  ASSERT_EQ(run("install"), 0);
  root.writeFile(std::string(kInstallFolder) + "/notes.txt", "mine");
  EXPECT_EQ(run("uninstall"), 1);
  EXPECT_EQ(root.readFile(std::string(kInstallFolder) + "/notes.txt"), "mine");
  EXPECT_FALSE(std::filesystem::exists(root.hostPath(std::string(kInstallFolder) + "/QuilAsioZerovanta.dll")));
  EXPECT_EQ(machineString(HKEY_LOCAL_MACHINE, "Software\\Quil\\Zerovanta", "InstallPath"), "<absent>");
}

// The record is a file below the root that anyone with the user's rights can edit: uninstall
// takes back only entries the install step could have made.
TEST_F(Install, UninstallIgnoresRecordEntriesTheInstallStepCouldNotHaveMade) {
  ASSERT_EQ(run("install"), 0);
  root.writeFile("keep/notes.txt", "mine");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  {
    std::ofstream record(root.hostPath(std::string(kInstallFolder) + "/Uninstall.record"), std::ios::app);
    record << "file\t" << root.hostPath("keep/notes.txt") << "\n"
           << "folder\t" << root.hostPath("keep") << "\n"
           << "key\tSOFTWARE\\Other\n"
           << "daemon\t1; rm -rf /\n";
  }
  EXPECT_EQ(run("uninstall"), 1);
  EXPECT_EQ(root.readFile("keep/notes.txt"), "mine");
  EXPECT_TRUE(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", &key) == ERROR_SUCCESS && RegCloseKey(key) == ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(root.hostPath(kInstallFolder)));
  EXPECT_EQ(machineString(HKEY_LOCAL_MACHINE, "Software\\Quil\\Zerovanta", "InstallPath"), "<absent>");
}

TEST(InstallDaemon, InstallStartsVorfluxdWhenNoneRunsAndUninstallStopsIt) {
  zvtest::TempRoot root;
  ASSERT_FALSE(win32sim::daemonRunning());
  ASSERT_EQ(run("install"), 0);
  EXPECT_TRUE(win32sim::daemonRunning());
  ASSERT_EQ(run("install"), 0);
  EXPECT_TRUE(win32sim::daemonRunning());
  EXPECT_EQ(run("uninstall"), 0);
  EXPECT_FALSE(win32sim::daemonRunning());
}

// A daemon that was running before install is the user's: uninstall leaves it alone.
TEST(InstallDaemon, UninstallLeavesADaemonItDidNotStart) {
  zvtest::TempRoot root;
  zvtest::ChildProcess daemon(zvtest::siblingProgram("vorfluxd"), {"--background"});
  ASSERT_EQ(daemon.wait(), 0);
  ASSERT_TRUE(win32sim::daemonRunning());
  ASSERT_EQ(run("install"), 0);
  EXPECT_EQ(run("uninstall"), 0);
  EXPECT_TRUE(win32sim::daemonRunning());
  zvtest::ChildProcess stop(zvtest::siblingProgram("vorfluxd"), {"--stop"});
  EXPECT_EQ(stop.wait(), 0);
}

}  // namespace
