#pragma once
// The persistent store that stands in for the registry: one SQLite database holding
// named values below keys, each value with a type and a byte string as data. Keys are
// plain path texts ("Software\\Hostwarden\\Config"); they exist as long as one of
// their values does. Only the window thread uses a store.
#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace hw {

// Value types, numbered as the registry numbers them so that the value table reads
// the same way.
enum class ValueType : int32_t {
  kText = 1,    // UTF-8 text
  kBinary = 3,  // bytes
  kU32 = 4,     // 4 bytes, little-endian
};

class KeyValueStore {
 public:
  enum Result {
    kOk = 0,
    kNotFound = -1,  // no such database (when not creating), key or value
    kTooSmall = -2,  // the value does not fit the caller's buffer
    kFailed = -3,    // SQLite or the file system failed; error() keeps its text
    kBusy = -4,      // another process held the database locked longer than the busy wait
  };

  KeyValueStore() = default;
  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  // $XDG_CONFIG_HOME/hostwarden/registry.db, or ~/.config/hostwarden/registry.db.
  static std::string DefaultPath();

  // create false: a missing database is kNotFound and nothing is created or written
  // (an existing file without the value table reads as one without values). create
  // true: the folder (0700), the database (0600, it holds the protected password) and
  // its table are made when missing.
  Result Open(const std::string& path, bool create);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  Result Set(const std::string& key, const std::string& name, ValueType type, const void* data, size_t size);
  // Copies the value into buffer (at most capacity bytes); size gets its length.
  Result GetInto(const std::string& key, const std::string& name, void* buffer, size_t capacity, size_t* size,
                 ValueType* type = nullptr);
  Result Get(const std::string& key, const std::string& name, std::string* data, ValueType* type = nullptr);
  Result Delete(const std::string& key, const std::string& name);

  Result SetText(const std::string& key, const std::string& name, const std::string& text);
  Result GetText(const std::string& key, const std::string& name, std::string* text);
  Result SetU32(const std::string& key, const std::string& name, uint32_t value);
  // kNotFound also when the value is not 4 bytes long.
  Result GetU32(const std::string& key, const std::string& name, uint32_t* value);

  // One write transaction: everything set between Begin and Commit lands together or
  // not at all, even when the process dies in between (the journal rolls it back at
  // the next open).
  Result Begin();
  Result Commit();
  void Rollback();

  const std::string& error() const { return error_; }

 private:
  Result Fail(const char* what);
  // kBusy when SQLite's last failure was a lock it waited for in vain, else kFailed.
  Result FailedOrBusy() const;
  Result Exec(const char* sql);
  Result FindTable();
  sqlite3_stmt* Prepare(sqlite3_stmt** slot, const char* sql);

  sqlite3* db_ = nullptr;
  bool hasTable_ = false;
  sqlite3_stmt* setStmt_ = nullptr;
  sqlite3_stmt* getStmt_ = nullptr;
  sqlite3_stmt* deleteStmt_ = nullptr;
  std::string error_;
};

}  // namespace hw
