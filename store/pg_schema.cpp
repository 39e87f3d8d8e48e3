#include "store/pg_schema.hpp"

#include <span>

namespace pg {

namespace {

// Timestamps are timestamptz (the server's natural type); the rest keeps the local types so
// a query or an export reads both databases the same way.
const char* const kCreate[] = {
    "CREATE TABLE zr7_schema (version integer NOT NULL)",
    "CREATE TABLE surveys ("
    " survey_id uuid PRIMARY KEY,"
    " started_utc timestamptz(3) NOT NULL,"
    " ended_utc timestamptz(3) NOT NULL,"
    " utc_offset_min integer NOT NULL,"
    " duration_ms bigint NOT NULL,"
    " host text NOT NULL,"
    " operator text NOT NULL,"
    " version text NOT NULL,"
    " output_dir text NOT NULL,"
    " surname text NOT NULL,"
    " first_name text NOT NULL,"
    " patronymic text NOT NULL,"
    " workplace text NOT NULL,"
    " sex text NOT NULL,"
    " birth_year integer NOT NULL,"
    " e integer NOT NULL,"
    " n integer NOT NULL,"
    " l integer NOT NULL,"
    " shown integer NOT NULL DEFAULT 0,"
    " printed integer NOT NULL DEFAULT 0,"
    " register_record integer,"
    " register_status text NOT NULL,"
    " item_set text,"
    " item_set_sha256 text,"
    " station text NOT NULL,"
    " received_utc timestamptz NOT NULL DEFAULT now())",
    "CREATE TABLE answers ("
    " survey_id uuid NOT NULL REFERENCES surveys(survey_id),"
    " item integer NOT NULL CHECK (item BETWEEN 1 AND 57),"
    " answer integer NOT NULL,"
    " ms integer NOT NULL,"
    " moves integer NOT NULL,"
    " us bigint,"
    " PRIMARY KEY (survey_id, item))",
    "CREATE INDEX surveys_started ON surveys (started_utc)",
    "CREATE INDEX surveys_received ON surveys (received_utc)",
    "INSERT INTO zr7_schema (version) VALUES (2)",
};

// Version 2 from 1: the item set each survey showed. Surveys sent before read back as the
// station's texts of their time, whose hash no one kept.
const char* const kItemSetStep[] = {
    "ALTER TABLE surveys ADD COLUMN item_set text, ADD COLUMN item_set_sha256 text",
    "UPDATE surveys SET item_set = 'zr7-ru-0'",
    "UPDATE zr7_schema SET version = 2",
};

// Runs the statements in order inside the transaction the caller holds; the first failure.
Result RunAll(Conn& c, std::span<const char* const> steps) {
  Result r;
  for (const char* sql : steps) {
    r = c.Exec(sql);
    if (!r.Ok()) break;
  }
  return r;
}

// Any fixed number; stations that meet an empty server at once create the tables one by one.
const char* const kLock = "SELECT pg_advisory_xact_lock(7270013)";

// A query naming zr7_schema fails while it is missing, so ask whether it exists first: "f"
// when it does not, else the version. The catalog is read as a table, not through the name
// cache, which an advisory lock does not refresh when another station has just created it.
Result ReadVersionSafely(Conn& c) {
  Result exists = c.Exec(
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
      " ON n.oid = c.relnamespace WHERE c.relname = 'zr7_schema' AND n.nspname = "
      "current_schema())");
  if (!exists.Ok() || exists.Text(0, 0) != "t") return exists;
  return c.Exec("SELECT coalesce(max(version), 0) FROM zr7_schema");
}

// Microseconds came as a column added to the current layout, not as a new version: stations of
// the version before go on sending (ms only, us left NULL) while the others are upgraded, and
// readers take ms * 1000 where us is NULL.
const char* const kHasUs =
    "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a"
    " JOIN pg_catalog.pg_class c ON c.oid = a.attrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE c.relname = 'answers' AND n.nspname = current_schema() AND a.attname = 'us'"
    " AND NOT a.attisdropped)";

Result AddUs(Conn& c) {
  Result r = c.Exec(kHasUs);
  if (!r.Ok() || r.Text(0, 0) == "t") return r;
  r = c.Exec("BEGIN");
  if (r.Ok()) r = c.Exec(kLock);
  if (r.Ok()) r = c.Exec("ALTER TABLE answers ADD COLUMN IF NOT EXISTS us bigint");
  if (!r.Ok()) {
    c.Exec("ROLLBACK");
    return r;
  }
  return c.Exec("COMMIT");
}

SchemaCheck Judge(int version) {
  SchemaCheck s;
  s.Version = version;
  s.What = version == kSchemaVersion  ? SchemaCheck::Outcome::Ready
           : version > kSchemaVersion ? SchemaCheck::Outcome::Newer
                                      : SchemaCheck::Outcome::Older;
  return s;
}

SchemaCheck Failed(Result r) {
  SchemaCheck s;
  s.Cause = std::move(r);
  return s;
}

}  // namespace

namespace {

// The tables made or brought to this version.
SchemaCheck EnsureVersion(Conn& c) {
  Result v = ReadVersionSafely(c);
  if (!v.Ok()) return Failed(std::move(v));
  if (v.Text(0, 0) != "f" && v.Int(0, 0) != 1) return Judge(static_cast<int>(v.Int(0, 0)));

  Result r = c.Exec("BEGIN");
  if (!r.Ok()) return Failed(std::move(r));
  r = c.Exec(kLock);
  if (r.Ok()) r = ReadVersionSafely(c);
  const bool empty = r.Ok() && r.Text(0, 0) == "f";
  if (r.Ok() && !empty && r.Text(0, 0) != "1") {  // another station made them while we waited
    c.Exec("COMMIT");
    return Judge(static_cast<int>(r.Int(0, 0)));
  }
  // An empty server gets the tables; one of the first layout is brought forward.
  if (r.Ok()) r = empty ? RunAll(c, kCreate) : RunAll(c, kItemSetStep);
  if (!r.Ok()) {
    c.Exec("ROLLBACK");
    return Failed(std::move(r));
  }
  r = c.Exec("COMMIT");
  if (!r.Ok()) return Failed(std::move(r));
  return Judge(kSchemaVersion);
}

}  // namespace

SchemaCheck EnsureSchema(Conn& c) {
  SchemaCheck s = EnsureVersion(c);
  if (s.What == SchemaCheck::Outcome::Ready)
    if (Result r = AddUs(c); !r.Ok()) return Failed(std::move(r));
  return s;
}

}  // namespace pg
