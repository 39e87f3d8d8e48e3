// A small RAII wrapper on SQLite's C API: one connection, prepared statements with bound
// parameters only, and errors as values with SQLite's own code and words.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sql {

struct Status {
  int code = SQLITE_OK;  // the extended result code
  std::string message;
  bool Ok() const { return code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW; }
  int Primary() const { return code & 0xFF; }
};

class Stmt;

class Db {
 public:
  Db() = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  ~Db() { Close(); }

  // flags: SQLITE_OPEN_READWRITE, SQLITE_OPEN_CREATE, SQLITE_OPEN_READONLY ...; vfs may be null.
  Status Open(const std::string& path, int flags, const char* vfs = nullptr);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_; }

  // Statements without parameters (pragmas, transaction control, DDL).
  Status Exec(const char* sql);
  Status Prepare(std::string_view sql, Stmt& out);
  Status Error(int code) const;  // the code with the connection's message
  void BusyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }

 private:
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { Finalize(); }
  void Finalize();

  // Parameters from 1; text is bound as a copy.
  Stmt& Bind(int i, std::string_view text);
  Stmt& Bind(int i, int64_t value);
  Stmt& BindNull(int i);
  int BindError() const { return bindError_; }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  void Reset();

  int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
  std::string Text(int col) const;
  bool IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL: what the row holds,
  // whatever the column was declared.
  int Type(int col) const { return sqlite3_column_type(st_, col); }

 private:
  friend class Db;
  sqlite3_stmt* st_ = nullptr;
  int bindError_ = SQLITE_OK;
};

}  // namespace sql
