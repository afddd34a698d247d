// The registry hive of one root folder: a SQLite database shared by every process that uses the
// root. One connection per process and hive, used by one registry call at a time; each call runs
// in one transaction (HiveTransaction), so a call sees and leaves a consistent hive.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "minwindef.h"

namespace win32sim::registry {

// A registry call ends with this Win32 error code (ERROR_CANTREAD, ERROR_BADDB, ...).
struct HiveError {
  explicit HiveError(long error) : code(static_cast<LONG>(error)) {}  // the codes are long literals
  LONG code;
};

class Hive {
 public:
  ~Hive();
  Hive(const Hive &) = delete;
  Hive &operator=(const Hive &) = delete;

  const std::string &path() const { return path_; }
  sqlite3 *db() const { return db_; }
  // A prepared statement for sql (a string literal: its address is the cache key), reset.
  sqlite3_stmt *statement(const char *sql);

 private:
  friend std::shared_ptr<Hive> openHive(const std::string &, bool);
  friend class HiveTransaction;
  Hive(std::string path, sqlite3 *db, dev_t device, ino_t inode);
  bool isSameFile() const;

  std::string path_;
  sqlite3 *db_;
  dev_t device_;
  ino_t inode_;
  std::mutex callLock_;  // one registry call at a time on this connection
  std::unordered_map<const char *, sqlite3_stmt *> statements_;
};

// The hive file of the current root folder (read anew on every call).
std::string currentHivePath();

// The hive stored at path. create: make the file and its tables when missing; otherwise a
// missing file gives null. Connections are cached per path and replaced when the file at the
// path is no longer the one that was opened (a test root removed and made again).
std::shared_ptr<Hive> openHive(const std::string &path, bool create);

// One registry call's transaction: holds the hive's call lock, begins on construction
// (BEGIN IMMEDIATE for writes, so a writer never has to upgrade a read snapshot), rolls back in
// the destructor unless committed.
class HiveTransaction {
 public:
  HiveTransaction(Hive &hive, bool write);
  ~HiveTransaction();
  HiveTransaction(const HiveTransaction &) = delete;
  HiveTransaction &operator=(const HiveTransaction &) = delete;
  void commit();
  Hive &hive() { return hive_; }

 private:
  Hive &hive_;
  std::unique_lock<std::mutex> lock_;
  bool write_;
  bool open_ = false;
};

// Throws HiveError with a registry error code for a failed SQLite result.
[[noreturn]] void failSql(int rc, bool writing);

}  // namespace win32sim::registry
