/*
 * Keeps typed byte values in one SQLite table, each found by its key and name together. Open makes
 * or finds the file and settles hasTable_ before anything is read; the typed setters and getters
 * end in Set and GetInto, which run statements cached for the life of the connection. SQLite
 * failures come back as a Result with their text in error_, which stays until a later failure
 * replaces it or the next Open clears it. A write outside Begin and Commit is a transaction of its
 * own.
 */
#include "platform/KeyValueStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/HomeFolder.h"

namespace hw {

KeyValueStore::~KeyValueStore() { Close(); }

std::string KeyValueStore::DefaultPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative path is ignored like an unset variable; an empty one fails the same test, since its
  // first character is the terminator.
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    base = HomeFolder() + "/.config";
  }
  return base + "/hostwarden/registry.db";
}

KeyValueStore::Result KeyValueStore::Open(const std::string& path, bool create) {
  // The old connection goes first, so an object can be reopened, and an Open that fails leaves the
  // store closed.
  Close();
  error_.clear();
  if (create) {
    size_t slash = path.rfind('/');
    // Only a path with a folder part needs one made: "a/b/registry.db" makes "a/b", while
    // "registry.db" and "/registry.db" make nothing.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), 0700, &error_)) return kFailed;
    // SQLite would create the file with 0644; the journal copies the database's mode.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      error_ = "cannot create " + path + ": " + std::strerror(errno);
      return kFailed;
    }
    // Only the file and its mode were wanted here. SQLite opens it again below and takes an empty
    // file as a new database.
    close(fd);
  } else if (access(path.c_str(), F_OK) != 0) {
    error_ = path + ": " + std::strerror(errno);
    return errno == ENOENT ? kNotFound : kFailed;
  }
  // Without SQLITE_OPEN_CREATE a file that vanished since the check is an error, not a new
  // database. NOMUTEX leaves out the connection's own mutex, so calls from several threads must
  // not overlap.
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still hands back a handle, which has the fuller text and must be
    // closed like a good one.
    error_ = path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    Close();
    return kFailed;
  }
  sqlite3_busy_timeout(db_, 2000);
  // A rollback journal with full syncs: a save cut off at any point leaves the last
  // committed state. Only a store opened to be written gets its table: a reading
  // command must leave the file as it found it.
  Result r = Exec("PRAGMA synchronous=FULL");
  if (r == kOk && create) {
    r = Exec(
        "CREATE TABLE IF NOT EXISTS value_table(key TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
        " data BLOB NOT NULL, PRIMARY KEY(key, name))");
    hasTable_ = r == kOk;
  } else if (r == kOk) {
    r = FindTable();
  }
  if (r != kOk) {
    std::string why = error_;
    Close();
    error_ = path + ": " + why;
    return r;
  }
  return kOk;
}

// Looks the table up in SQLite's own schema list, which writes nothing. Both answers are kOk; only
// hasTable_ tells them apart.
KeyValueStore::Result KeyValueStore::FindTable() {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'value_table'", -1, &s,
                         nullptr) != SQLITE_OK) {
    // Taken aside because Fail always returns kFailed, which would hide kBusy from the caller.
    Result r = FailedOrBusy();
    Fail("cannot read the schema");
    return r;
  }
  int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    Result r = FailedOrBusy();
    Fail("cannot read the schema");
    return r;
  }
  hasTable_ = rc == SQLITE_ROW;
  return kOk;
}

void KeyValueStore::Close() {
  // Statements go before the connection, since sqlite3_close refuses while one is left. Finalizing
  // null does nothing, so Close may run twice or on a store that was never opened.
  for (sqlite3_stmt** s : {&setStmt_, &getStmt_, &deleteStmt_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (db_ != nullptr) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  hasTable_ = false;
}

KeyValueStore::Result KeyValueStore::Fail(const char* what) {
  error_ = std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "the store is not open");
  return kFailed;
}

KeyValueStore::Result KeyValueStore::FailedOrBusy() const {
  // The low byte is the primary code: with extended codes on, SQLITE_BUSY_SNAPSHOT is 517, and 517
  // & 0xFF is 5, SQLITE_BUSY.
  int code = db_ != nullptr ? sqlite3_errcode(db_) & 0xFF : SQLITE_ERROR;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED ? kBusy : kFailed;
}

KeyValueStore::Result KeyValueStore::Exec(const char* sql) {
  if (db_ == nullptr) return Fail(sql);
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    error_ = std::string(sql) + ": " + (msg != nullptr ? msg : sqlite3_errmsg(db_));
    sqlite3_free(msg);
    return FailedOrBusy();
  }
  return kOk;
}

// Compiles the statement on first use and keeps it in its slot until Close. Later calls get it
// reset and with no values bound from the call before.
sqlite3_stmt* KeyValueStore::Prepare(sqlite3_stmt** slot, const char* sql) {
  if (db_ == nullptr) return nullptr;
  if (*slot == nullptr && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) != SQLITE_OK) {
    *slot = nullptr;
    return nullptr;
  }
  sqlite3_reset(*slot);
  sqlite3_clear_bindings(*slot);
  return *slot;
}

KeyValueStore::Result KeyValueStore::Set(const std::string& key, const std::string& name, ValueType type,
                                         const void* data, size_t size) {
  sqlite3_stmt* s =
      Prepare(&setStmt_, "INSERT OR REPLACE INTO value_table(key, name, type, data) VALUES(?1, ?2, ?3, ?4)");
  if (s == nullptr) return Fail("cannot prepare a value write");
  // An address for empty values: data may be null then, and SQLite binds a null pointer as NULL,
  // which the NOT NULL column turns down.
  static const char kEmpty = 0;
  // SQLITE_STATIC makes SQLite read the caller's bytes in place. They need to last only until the
  // step below, as Prepare clears the bindings before the next one.
  sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  sqlite3_bind_int(s, 3, static_cast<int>(type));
  // A zero-length blob must still be a blob, not NULL.
  sqlite3_bind_blob64(s, 4, size != 0 ? data : &kEmpty, size, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return Fail(("cannot write value " + name).c_str());
  return kOk;
}

KeyValueStore::Result KeyValueStore::GetInto(const std::string& key, const std::string& name, void* buffer,
                                             size_t capacity, size_t* size, ValueType* type) {
  // Without the table the SELECT would not compile and a plain absence would come back as kFailed.
  // A closed store passes this test and fails in Prepare.
  if (db_ != nullptr && !hasTable_) return kNotFound;  // opened for reading, nothing stored yet
  sqlite3_stmt* s = Prepare(&getStmt_, "SELECT type, data FROM value_table WHERE key = ?1 AND name = ?2");
  if (s == nullptr) return Fail("cannot prepare a value read");
  sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(s);
    return kNotFound;
  }
  if (rc != SQLITE_ROW) {
    Result r = FailedOrBusy();
    sqlite3_reset(s);
    Fail(("cannot read value " + name).c_str());
    return r;
  }
  if (type != nullptr) *type = static_cast<ValueType>(sqlite3_column_int(s, 0));
  const void* blob = sqlite3_column_blob(s, 1);
  size_t n = static_cast<size_t>(sqlite3_column_bytes(s, 1));
  *size = n;
  Result result = kOk;
  // Nothing is copied when the value is too long, but size and type are already set, which Get
  // relies on.
  if (n > capacity) {
    result = kTooSmall;
  } else if (n > 0) {
    std::memcpy(buffer, blob, n);
  }
  // The reset ends the read and its shared lock, and the blob pointer with it, so the copy has to
  // come first.
  sqlite3_reset(s);
  return result;
}

KeyValueStore::Result KeyValueStore::Get(const std::string& key, const std::string& name, std::string* data,
                                         ValueType* type) {
  size_t size = 0;
  // A call with no room only measures. A 5-byte value gives kTooSmall and size 5, and the second
  // call fills the resized string; an empty value fits at once and is kOk.
  Result r = GetInto(key, name, nullptr, 0, &size, type);
  if (r != kTooSmall) {
    if (r == kOk) data->clear();
    return r;
  }
  data->resize(size);
  return GetInto(key, name, data->data(), data->size(), &size, type);
}

KeyValueStore::Result KeyValueStore::Delete(const std::string& key, const std::string& name) {
  sqlite3_stmt* s = Prepare(&deleteStmt_, "DELETE FROM value_table WHERE key = ?1 AND name = ?2");
  if (s == nullptr) return Fail("cannot prepare a value delete");
  sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return Fail(("cannot delete value " + name).c_str());
  // Deleting no row also ends in SQLITE_DONE, so the change count tells whether the value was
  // there.
  return sqlite3_changes(db_) > 0 ? kOk : kNotFound;
}

KeyValueStore::Result KeyValueStore::SetText(const std::string& key, const std::string& name, const std::string& text) {
  return Set(key, name, ValueType::kText, text.data(), text.size());
}

KeyValueStore::Result KeyValueStore::GetText(const std::string& key, const std::string& name, std::string* text) {
  return Get(key, name, text);
}

KeyValueStore::Result KeyValueStore::SetU32(const std::string& key, const std::string& name, uint32_t value) {
  // Lowest byte first whatever the machine's order: 0x01020304 is stored as 04 03 02 01.
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 24)};
  return Set(key, name, ValueType::kU32, bytes, sizeof bytes);
}

KeyValueStore::Result KeyValueStore::GetU32(const std::string& key, const std::string& name, uint32_t* value) {
  uint8_t bytes[4];
  size_t size = 0;
  Result r = GetInto(key, name, bytes, sizeof bytes, &size);
  // Five bytes come back as kTooSmall, three as kOk with size 3; both leave the caller's value
  // untouched.
  if (r == kTooSmall || (r == kOk && size != 4)) return kNotFound;
  if (r != kOk) return r;
  *value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return kOk;
}

// IMMEDIATE takes the write lock now, so a busy database shows here and not at the first Set.
KeyValueStore::Result KeyValueStore::Begin() { return Exec("BEGIN IMMEDIATE"); }

KeyValueStore::Result KeyValueStore::Commit() {
  Result r = Exec("COMMIT");
  // A COMMIT that fails, on a lock for instance, can leave the transaction open, and the next
  // Begin would then fail.
  if (r != kOk) Rollback();
  return r;
}

void KeyValueStore::Rollback() {
  // Autocommit is off only inside a transaction; ROLLBACK outside one is an error. This makes a
  // Rollback after a finished Commit harmless.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    // A failing ROLLBACK would replace the text of the failure that led here.
    std::string keep = error_;
    Exec("ROLLBACK");
    error_ = keep;
  }
}

}  // namespace hw
