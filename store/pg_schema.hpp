// The central server's tables: the two tables of zr7.db (same column names), plus the station
// that sent each survey and when it arrived. zr7_schema holds the version, one row.
#pragma once
#include <string>

#include "store/pg_conn.hpp"

namespace pg {

inline constexpr int kSchemaVersion = 2;

struct SchemaCheck {
  enum class Outcome { Ready, Newer, Older, Failed } What = Outcome::Failed;
  int Version = 0;  // what the server holds, when known
  Result Cause;     // the failing statement's result for Failed, when there was one
};

// Creates the tables when the server has none (if the role may), brings an older layout
// forward, and reads the version.
SchemaCheck EnsureSchema(Conn& c);

}  // namespace pg
