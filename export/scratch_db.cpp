#include "export/scratch_db.hpp"

#include <string>

#include "export/writer.hpp"

namespace zexp {

ScratchDb::ScratchDb(const char* schema) {
  sqlite3* raw = nullptr;
  // An empty name is a temporary file of SQLite's own, removed on close.
  int rc = sqlite3_open_v2("", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) Fail("cannot make a temporary index");
  // Pages beyond the cache go to the file, sorts included.
  Exec(
      "PRAGMA cache_size = -1024; PRAGMA temp_store = FILE; PRAGMA journal_mode = OFF; "
      "PRAGMA synchronous = OFF");
  Exec(schema);
}

void ScratchDb::Exec(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("temporary index");
}

int64_t ScratchDb::Count(const char* sql) {
  Query q(*this, sql);
  return q.Step() ? q.Int(0) : 0;
}

void ScratchDb::Fail(const char* what) const {
  throw WriteError(std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
}

ScratchDb::Query::Query(ScratchDb& db, const char* sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK)
    db.Fail("temporary index");
  stmt_.reset(raw);
}

ScratchDb::Query& ScratchDb::Query::Bind(int i, int64_t v) {
  sqlite3_bind_int64(stmt_.get(), i, v);
  return *this;
}

bool ScratchDb::Query::Step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) db_.Fail("temporary index");
  return false;
}

void ScratchDb::Query::Reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

}  // namespace zexp
