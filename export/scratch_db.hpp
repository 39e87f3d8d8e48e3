// A private SQLite database on disk, deleted when closed, for indexes that grow with the
// number of surveys: its page cache is small and fixed, so the export's memory is not.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>

namespace zexp {

class ScratchDb {
 public:
  // Made with these tables (statements run before any other); throws WriteError when no
  // such database can be made (no room for temporary files).
  explicit ScratchDb(const char* schema);
  // Runs statements that return no rows; throws WriteError on failure.
  void Exec(const char* sql);
  // The one number a query gives.
  int64_t Count(const char* sql);
  // Rows the last insert, update or delete changed.
  int64_t Changes() const { return sqlite3_changes64(db_.get()); }

  // One prepared statement, reset after each use.
  class Query {
   public:
    Query(ScratchDb& db, const char* sql);
    Query& Bind(int i, int64_t v);
    // Steps once: true with a row, false when done; throws WriteError on failure.
    bool Step();
    bool Null(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }
    int64_t Int(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
    // Ready for the next bindings.
    void Reset();

   private:
    struct Finalize {
      void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    ScratchDb& db_;
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  };

 private:
  [[noreturn]] void Fail(const char* what) const;
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace zexp
