// Several processes (and threads) on one hive: what one commits, another reads; concurrent
// writers lose nothing and leave a consistent database.
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <thread>

#include "child_process.h"
#include "registry_fixture.h"

namespace {

const char kSettingsKey[] = "SOFTWARE\\Quil\\Zerovanta";

int runPeer(const std::vector<std::string> &args) {
  zvtest::ChildProcess peer(zvtest::siblingProgram("registry_peer"), args);
  return peer.wait();
}

std::string integrityCheck(const std::string &hivePath) {
  sqlite3 *db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(hivePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      result = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace

TEST_F(RegistryTest, ValueWrittenByOneProcessIsReadByAnother) {
  HKEY key = createKey(HKEY_CURRENT_USER, kSettingsKey);
  ASSERT_EQ(setDword(key, "BufferSizeMillisecs", 24), ERROR_SUCCESS);
  EXPECT_EQ(runPeer({"expect", kSettingsKey, "BufferSizeMillisecs", "24"}), 0);
  EXPECT_EQ(runPeer({"expect", kSettingsKey, "BufferSizeMillisecs", "25"}), 1) << "the peer really compares";

  ASSERT_EQ(runPeer({"set", kSettingsKey, "MidiOutChannel", "7"}), 0);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(readValue(key, "MidiOutChannel", type, data), ERROR_SUCCESS) << "visible through a handle opened before";
  EXPECT_EQ(data, std::string("\x07\0\0\0", 4));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 150;
  std::vector<std::unique_ptr<zvtest::ChildProcess>> writers;
  // Every writer creates the same missing key path at about the same time, then fills it.
  for (int w = 0; w < kWriters; ++w) {
    std::string prefix = "w" + std::to_string(w) + "_";
    writers.push_back(std::make_unique<zvtest::ChildProcess>(
        zvtest::siblingProgram("registry_peer"),
        std::vector<std::string>{"write-many", "SOFTWARE\\Race\\Key", prefix, std::to_string(kValuesEach)}));
  }
  // This process writes along with them.
  HKEY own = createKey(HKEY_CURRENT_USER, "SOFTWARE\\Race\\Key");
  for (int i = 0; i < kValuesEach; ++i) ASSERT_EQ(setDword(own, ("self_" + std::to_string(i)).c_str(), i), ERROR_SUCCESS);
  for (auto &writer : writers) EXPECT_EQ(writer->wait(), 0);

  EXPECT_EQ(subkeys(openKey(HKEY_CURRENT_USER, "SOFTWARE\\Race")), std::vector<std::string>{"Key"});
  EXPECT_EQ(valueNames(own).size(), static_cast<size_t>((kWriters + 1) * kValuesEach));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      DWORD type = 0;
      std::string data;
      ASSERT_EQ(readValue(own, name.c_str(), type, data), ERROR_SUCCESS) << name;
      DWORD value = 0;
      std::memcpy(&value, data.data(), sizeof value);
      EXPECT_EQ(value, static_cast<DWORD>(i)) << name;
    }
  }
  EXPECT_EQ(integrityCheck(root_.path() + "/registry.db"), "ok");
}

TEST_F(RegistryTest, ThreadsOfOneProcessShareTheHiveSafely) {
  constexpr int kThreads = 4;
  constexpr int kValuesEach = 100;
  HKEY shared = createKey(HKEY_CURRENT_USER, kSettingsKey);
  std::vector<LONG> failures(kThreads, ERROR_SUCCESS);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads share one handle, odd ones open their own each time.
      for (int i = 0; i < kValuesEach && failures[t] == ERROR_SUCCESS; ++i) {
        // Appended piece by piece: GCC's -O3 reports a false overlap for "t" + std::string.
        std::string name = "t";
        name += std::to_string(t);
        name += "_";
        name += std::to_string(i);
        HKEY key = shared;
        if (t % 2 == 1 && (failures[t] = RegCreateKeyA(HKEY_CURRENT_USER, kSettingsKey, &key)) != ERROR_SUCCESS) break;
        failures[t] = setDword(key, name.c_str(), static_cast<DWORD>(i));
        if (key != shared) RegCloseKey(key);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (LONG rc : failures) EXPECT_EQ(rc, ERROR_SUCCESS);
  EXPECT_EQ(valueNames(shared).size(), static_cast<size_t>(kThreads * kValuesEach));
}
