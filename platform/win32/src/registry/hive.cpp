#include "registry/hive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "winerror.h"
#include "win32sim/paths.h"

namespace win32sim::registry {

namespace {

// Long enough that a writer in another process always finishes first: the registry never
// reports "busy" to its callers, it waits.
constexpr int kBusyTimeoutMs = 60000;

const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused: a deleted key's handles stay dead
    "  parent INTEGER NOT NULL,"               // 0 for the predefined keys
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  written INTEGER NOT NULL,"              // last write time, FILETIME ticks
    "  UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS key_values("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"     // '' is the default value
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, name));"
    "INSERT OR IGNORE INTO keys(id, parent, name, written) VALUES"
    "  (1, 0, 'HKEY_CLASSES_ROOT', 0), (2, 0, 'HKEY_CURRENT_USER', 0),"
    "  (3, 0, 'HKEY_LOCAL_MACHINE', 0), (4, 0, 'HKEY_USERS', 0);"
    // Keys every Windows installation has, which programs open rather than create.
    "INSERT OR IGNORE INTO keys(parent, name, written) VALUES"
    "  (1, 'CLSID', 0), (2, 'SOFTWARE', 0), (3, 'SOFTWARE', 0);";

void pause2ms() {
  struct timespec ts {0, 2000000};
  nanosleep(&ts, nullptr);
}

// Switching to write-ahead logging needs the database to itself for a moment; another process
// opening the hive at the same time makes it answer "busy", so it is retried.
void useWriteAheadLog(sqlite3 *db) {
  for (int attempt = 0; attempt < kBusyTimeoutMs / 2; ++attempt) {
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    bool wal = rc == SQLITE_ROW &&
               std::string_view(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))) == "wal";
    sqlite3_finalize(stmt);
    if (wal) return;
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_ROW) failSql(rc, true);
    pause2ms();
  }
  throw HiveError{ERROR_CANTOPEN};
}

void execute(sqlite3 *db, const char *sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) failSql(rc, true);
}

struct HiveCache {
  std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<Hive>> hives;
};

HiveCache &hiveCache() {
  static HiveCache cache;
  return cache;
}

}  // namespace

void failSql(int rc, bool writing) {
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      throw HiveError{ERROR_BADDB};
    case SQLITE_NOMEM:
      throw HiveError{ERROR_OUTOFMEMORY};
    case SQLITE_CANTOPEN:
      throw HiveError{ERROR_CANTOPEN};
    default:
      throw HiveError{writing ? ERROR_CANTWRITE : ERROR_CANTREAD};
  }
}

Hive::Hive(std::string path, sqlite3 *db, dev_t device, ino_t inode)
    : path_(std::move(path)), db_(db), device_(device), inode_(inode) {}

Hive::~Hive() {
  for (auto &entry : statements_) sqlite3_finalize(entry.second);
  sqlite3_close(db_);
}

bool Hive::isSameFile() const {
  struct stat st {};
  return stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

sqlite3_stmt *Hive::statement(const char *sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt *stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) failSql(rc, false);
  statements_.emplace(sql, stmt);
  return stmt;
}

std::string currentHivePath() { return rootFolder() + "/registry.db"; }

std::shared_ptr<Hive> openHive(const std::string &path, bool create) {
  HiveCache &cache = hiveCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  auto cached = cache.hives.find(path);
  if (cached != cache.hives.end() && cached->second->isSameFile()) return cached->second;
  // A miss is rare (a new root folder): drop connections whose file has gone meanwhile, so a
  // process that goes through many roots does not keep their files open.
  std::erase_if(cache.hives, [](const auto &entry) { return !entry.second->isSameFile(); });
  if (create) {
    // The hive holds the user's settings: readable and writable by the user only.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw HiveError{ERROR_CANTOPEN};
    close(fd);
  } else if (access(path.c_str(), F_OK) != 0) {
    return nullptr;
  }
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  struct stat st {};
  if (rc != SQLITE_OK || stat(path.c_str(), &st) != 0) {
    sqlite3_close(db);
    throw HiveError{ERROR_CANTOPEN};
  }
  std::shared_ptr<Hive> hive(new Hive(path, db, st.st_dev, st.st_ino));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  useWriteAheadLog(db);
  // Every committed call reaches the disk before the call returns.
  execute(db, "PRAGMA synchronous=FULL");
  {
    HiveTransaction schema(*hive, true);
    execute(db, kSchema);
    schema.commit();
  }
  cache.hives[path] = hive;
  return hive;
}

HiveTransaction::HiveTransaction(Hive &hive, bool write) : hive_(hive), lock_(hive.callLock_), write_(write) {
  sqlite3_stmt *begin = hive_.statement(write ? "BEGIN IMMEDIATE" : "BEGIN");
  int rc = sqlite3_step(begin);
  sqlite3_reset(begin);
  if (rc != SQLITE_DONE) failSql(rc, write);
  open_ = true;
}

HiveTransaction::~HiveTransaction() {
  // Not through the statement cache: preparing may fail, and a destructor must not throw. An
  // error here means SQLite already ended the transaction itself.
  if (open_) sqlite3_exec(hive_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void HiveTransaction::commit() {
  sqlite3_stmt *commit = hive_.statement("COMMIT");
  int rc = sqlite3_step(commit);
  sqlite3_reset(commit);
  if (rc != SQLITE_DONE) failSql(rc, write_);
  open_ = false;
}

}  // namespace win32sim::registry
