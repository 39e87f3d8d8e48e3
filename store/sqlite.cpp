#include "store/sqlite.hpp"

namespace sql {

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    Close();
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Status Db::Open(const std::string& path, int flags, const char* vfs) {
  Close();
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, vfs);
  if (rc != SQLITE_OK) {
    Status s{rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
    Close();
    return s;
  }
  sqlite3_extended_result_codes(db_, 1);
  return {};
}

void Db::Close() {
  if (db_) {
    // Statements are owned by Stmt objects that finalize themselves; v2 waits for them.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Status Db::Error(int code) const {
  return {code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)};
}

Status Db::Exec(const char* text) {
  int rc = sqlite3_exec(db_, text, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Error(sqlite3_extended_errcode(db_));
  return {};
}

Status Db::Prepare(std::string_view text, Stmt& out) {
  out.Finalize();
  int rc = sqlite3_prepare_v2(db_, text.data(), static_cast<int>(text.size()), &out.st_, nullptr);
  if (rc != SQLITE_OK) return Error(sqlite3_extended_errcode(db_));
  return {};
}

void Stmt::Finalize() {
  if (st_) sqlite3_finalize(st_);
  st_ = nullptr;
  bindError_ = SQLITE_OK;
}

Stmt& Stmt::Bind(int i, std::string_view text) {
  int rc = sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Stmt& Stmt::Bind(int i, int64_t value) {
  int rc = sqlite3_bind_int64(st_, i, value);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Stmt& Stmt::BindNull(int i) {
  int rc = sqlite3_bind_null(st_, i);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

int Stmt::Step() {
  if (bindError_ != SQLITE_OK) return bindError_;
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  return sqlite3_extended_errcode(sqlite3_db_handle(st_));
}

void Stmt::Reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  bindError_ = SQLITE_OK;
}

std::string Stmt::Text(int col) const {
  const unsigned char* t = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n))
           : std::string();
}

}  // namespace sql
