#include "store/protocol_db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/private_files.hpp"
#include "store/protocol_rows.hpp"

namespace {

// Version 2: the item set each survey showed, its texts kept once per set. Surveys stored
// before read back as 'zr7-ru-0', the station's own texts of their time, whose hash no one kept.
const char* const kItemSetStep = R"sql(
ALTER TABLE surveys ADD COLUMN item_set TEXT;
ALTER TABLE surveys ADD COLUMN item_set_sha256 TEXT;
UPDATE surveys SET item_set = 'zr7-ru-0';
CREATE TABLE item_sets (
  sha256 TEXT PRIMARY KEY,
  name   TEXT NOT NULL,
  texts  TEXT NOT NULL
);
)sql";

// Version 3: rows the central server refused for what they hold are set aside with its
// reason, so the outbox goes on with the rows behind them. Additive: every earlier reader
// still reads the file.
constexpr const char* kSetAsideStep = R"sql(
ALTER TABLE surveys ADD COLUMN send_refused TEXT;
)sql";

// Version 4: the station's own name (older rows take their host's), and surveys the operator
// or a signal ended before the last item: the answers so far, the first item not answered,
// the time it ended as ended_utc.
const char* const kStationStep = R"sql(
ALTER TABLE surveys ADD COLUMN station TEXT NOT NULL DEFAULT '';
UPDATE surveys SET station = host;
ALTER TABLE surveys ADD COLUMN status TEXT NOT NULL DEFAULT 'complete'
  CHECK (status IN ('complete', 'abandoned'));
ALTER TABLE surveys ADD COLUMN abandoned_item INTEGER
  CHECK (abandoned_item BETWEEN 1 AND 57);
)sql";

// The surveys table from version 5 on: made so by the compact step, and by a new file.
const char* const kSurveysColumns = R"sql((
  survey_key      INTEGER PRIMARY KEY,
  survey_id       TEXT NOT NULL UNIQUE,
  started_utc     TEXT NOT NULL,
  ended_utc       TEXT NOT NULL,
  utc_offset_min  INTEGER NOT NULL,
  duration_ms     INTEGER NOT NULL,
  host            TEXT NOT NULL,
  operator        TEXT NOT NULL,
  version         TEXT NOT NULL,
  output_dir      TEXT NOT NULL,
  surname         TEXT NOT NULL,
  first_name      TEXT NOT NULL,
  patronymic      TEXT NOT NULL,
  workplace       TEXT NOT NULL,
  sex             TEXT NOT NULL,
  birth_year      INTEGER NOT NULL,
  e               INTEGER NOT NULL,
  n               INTEGER NOT NULL,
  l               INTEGER NOT NULL,
  shown           INTEGER NOT NULL DEFAULT 0 CHECK (shown IN (0, 1)),
  printed         INTEGER NOT NULL DEFAULT 0 CHECK (printed IN (0, 1)),
  register_record INTEGER,
  register_status TEXT NOT NULL,
  sent_utc        TEXT,
  item_set        TEXT,
  item_set_sha256 TEXT,
  send_refused    TEXT,
  station         TEXT NOT NULL DEFAULT '',
  status          TEXT NOT NULL DEFAULT 'complete' CHECK (status IN ('complete', 'abandoned')),
  abandoned_item  INTEGER CHECK (abandoned_item BETWEEN 1 AND 57)
))sql";

// Version 5, compact: surveys get an integer key and keep their UUID once; answers are keyed by
// that integer in a table without rowids, and carry microseconds. Every stored survey is copied
// in its order with every column; the old whole milliseconds become exact microseconds.
const char* const kCompactRest = R"sql(
CREATE TABLE answers_v5 (
  survey_key INTEGER NOT NULL REFERENCES surveys_v5(survey_key),
  item       INTEGER NOT NULL CHECK (item BETWEEN 1 AND 57),
  answer     INTEGER NOT NULL CHECK (answer IN (0, 1)),
  us         INTEGER NOT NULL,
  moves      INTEGER NOT NULL,
  PRIMARY KEY (survey_key, item)
) WITHOUT ROWID;
INSERT INTO surveys_v5 (survey_key, survey_id, started_utc, ended_utc, utc_offset_min,
    duration_ms, host, operator, version, output_dir, surname, first_name, patronymic,
    workplace, sex, birth_year, e, n, l, shown, printed, register_record, register_status,
    sent_utc, item_set, item_set_sha256, send_refused, station, status, abandoned_item)
  SELECT rowid, survey_id, started_utc, ended_utc, utc_offset_min, duration_ms, host, operator,
    version, output_dir, surname, first_name, patronymic, workplace, sex, birth_year, e, n, l,
    shown, printed, register_record, register_status, sent_utc, item_set, item_set_sha256,
    send_refused, station, status, abandoned_item
  FROM surveys ORDER BY rowid;
INSERT INTO answers_v5 (survey_key, item, answer, us, moves)
  SELECT s.survey_key, a.item, a.answer, a.ms * 1000, a.moves
  FROM answers a JOIN surveys_v5 s ON s.survey_id = a.survey_id
  ORDER BY s.survey_key, a.item;
DROP TABLE answers;
DROP TABLE surveys;
ALTER TABLE surveys_v5 RENAME TO surveys;
ALTER TABLE answers_v5 RENAME TO answers;
CREATE INDEX surveys_unsent ON surveys(started_utc) WHERE sent_utc IS NULL;
-- For readers who want the answers by UUID and in milliseconds.
CREATE VIEW answer_times AS
  SELECT s.survey_id, a.item, a.answer, a.us, (a.us + 500) / 1000 AS ms, a.moves
  FROM answers a JOIN surveys s ON s.survey_key = a.survey_key;
)sql";

// A new file's tables beside its answers, as the steps up to version 5 left them.
const char* const kSurveysRest = R"sql(
CREATE TABLE item_sets (
  sha256 TEXT PRIMARY KEY,
  name   TEXT NOT NULL,
  texts  TEXT NOT NULL
);
CREATE INDEX surveys_unsent ON surveys(started_utc) WHERE sent_utc IS NULL;
)sql";

// Version 6: one answers row per survey, each item's answer, microseconds and moves in plain
// integer columns (SQLite keeps 0 and 1 in no bytes and a time in three); NULL for the items an
// abandoned survey did not reach. The long form stays as the view. Every connection parses the
// schema, so it is kept short: no check per column (the readers check what they take), and the
// view names the columns unqualified.
std::string WideAnswers(const char* table) {
  return std::string("CREATE TABLE ") + table +
         " (\n  survey_key INTEGER PRIMARY KEY REFERENCES surveys(survey_key),\n  " +
         rows::PerItem("a%d INTEGER", ", ") + ",\n  " + rows::PerItem("u%d INTEGER", ", ") +
         ",\n  " + rows::PerItem("m%d INTEGER", ", ") + "\n);\n";
}

std::string AnswerTimesView() {
  return "CREATE VIEW answer_times AS\n"
         "  WITH RECURSIVE items(item) AS (SELECT 1 UNION ALL SELECT item + 1 FROM items\n"
         "                                 WHERE item < 57)\n"
         "  SELECT survey_id, item, answer, us, (us + 500) / 1000 AS ms, moves FROM (\n"
         "    SELECT s.survey_key, s.survey_id, i.item,\n"
         "      CASE i.item " +
         rows::PerItem("WHEN %d THEN a%d", " ") +
         " END AS answer,\n"
         "      CASE i.item " +
         rows::PerItem("WHEN %d THEN u%d", " ") +
         " END AS us,\n"
         "      CASE i.item " +
         rows::PerItem("WHEN %d THEN m%d", " ") +
         " END AS moves\n"
         "    FROM answers a JOIN surveys s ON s.survey_key = a.survey_key CROSS JOIN items i)\n"
         "  WHERE answer IS NOT NULL;\n";
}

// Every survey gets its row, one abandoned on the instruction screen too (all NULL); each
// item's value is found by the old table's key.
std::string WideStep() {
  std::string joins;
  for (int n = 1; n <= kProtocolItems; ++n) {
    const std::string t = "x" + std::to_string(n);
    joins += " LEFT JOIN answers " + t + " ON " + t + ".survey_key = s.survey_key AND " + t +
             ".item = " + std::to_string(n) + "\n";
  }
  return WideAnswers("answers_v6") + "INSERT INTO answers_v6 (survey_key, " +
         rows::AnswerColumns() + ")\n  SELECT s.survey_key, " + rows::PerItem("x%d.answer", ", ") +
         ",\n    " + rows::PerItem("x%d.us", ", ") + ",\n    " + rows::PerItem("x%d.moves", ", ") +
         "\n  FROM surveys s\n" + joins + "  ORDER BY s.survey_key;\n" +
         "DROP VIEW answer_times;\nDROP TABLE answers;\n"
         "ALTER TABLE answers_v6 RENAME TO answers;\n" +
         AnswerTimesView();
}

std::string CompactStep() {
  return std::string("CREATE TABLE surveys_v5 ") + kSurveysColumns + ";\n" + kCompactRest;
}

// A new file gets the latest layout in one step.
std::string LatestSchema() {
  return std::string("CREATE TABLE surveys ") + kSurveysColumns + ";\n" + kSurveysRest +
         WideAnswers("answers") + AnswerTimesView();
}

// Version n of the schema is reached from n - 1 by kMigrations[n - 1]; a later version adds
// its step here and never edits an earlier one, so every station's file can be brought forward.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE surveys (
  survey_id       TEXT PRIMARY KEY,
  started_utc     TEXT NOT NULL,
  ended_utc       TEXT NOT NULL,
  utc_offset_min  INTEGER NOT NULL,
  duration_ms     INTEGER NOT NULL,
  host            TEXT NOT NULL,
  operator        TEXT NOT NULL,
  version         TEXT NOT NULL,
  output_dir      TEXT NOT NULL,
  surname         TEXT NOT NULL,
  first_name      TEXT NOT NULL,
  patronymic      TEXT NOT NULL,
  workplace       TEXT NOT NULL,
  sex             TEXT NOT NULL,
  birth_year      INTEGER NOT NULL,
  e               INTEGER NOT NULL,
  n               INTEGER NOT NULL,
  l               INTEGER NOT NULL,
  shown           INTEGER NOT NULL DEFAULT 0 CHECK (shown IN (0, 1)),
  printed         INTEGER NOT NULL DEFAULT 0 CHECK (printed IN (0, 1)),
  register_record INTEGER,
  register_status TEXT NOT NULL,
  sent_utc        TEXT
);
CREATE TABLE answers (
  survey_id TEXT NOT NULL REFERENCES surveys(survey_id),
  item      INTEGER NOT NULL CHECK (item BETWEEN 1 AND 57),
  answer    INTEGER NOT NULL CHECK (answer IN (0, 1)),
  ms        INTEGER NOT NULL,
  moves     INTEGER NOT NULL,
  PRIMARY KEY (survey_id, item)
);
CREATE INDEX surveys_unsent ON surveys(started_utc) WHERE sent_utc IS NULL;
)sql",
    kItemSetStep,   // 2
    kSetAsideStep,  // 3
    kStationStep,   // 4
    nullptr,        // 5: CompactStep()
    nullptr,        // 6: WideStep()
};
static_assert(std::size(kMigrations) == kProtocolSchemaVersion);

DbFault FaultOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return DbFault::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DbFault::Busy;
    case SQLITE_FULL:
      return DbFault::Full;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return DbFault::Damaged;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return DbFault::Refused;
    case SQLITE_CONSTRAINT:
      return DbFault::Duplicate;
    default:
      return DbFault::Io;
  }
}

// The station's own files are opened only as regular files; a link is followed only when it
// belongs to the station's user or to root, as Linux itself does in shared folders.
DbFault CheckFile(const std::string& path, bool& exists, std::string* detail) {
  struct stat st {};
  exists = false;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return DbFault::None;
    if (detail) *detail = std::strerror(errno);
    return DbFault::Refused;
  }
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != getuid() && st.st_uid != 0) {
      if (detail) *detail = "a link that belongs to another user";
      return DbFault::Refused;
    }
    if (stat(path.c_str(), &st) != 0) {
      if (detail) *detail = "a link to nothing";
      return DbFault::Refused;
    }
  }
  if (!S_ISREG(st.st_mode)) {
    if (detail) *detail = "not a regular file";
    return DbFault::Refused;
  }
  exists = true;
  return DbFault::None;
}

DbFault Fail(const sql::Status& s, std::string* detail) {
  if (detail) *detail = s.message;
  return FaultOf(s.code);
}

int64_t IntPragma(sql::Db& db, const char* text, sql::Status& st) {
  sql::Stmt q;
  st = db.Prepare(text, q);
  if (!st.Ok()) return 0;
  int rc = q.Step();
  if (rc != SQLITE_ROW) {
    st = db.Error(rc);
    return 0;
  }
  return q.Int(0);
}

// Brings the schema forward inside one write transaction, so two stations creating the same
// new file cannot both run the steps. begun: a new file's transaction is left open for the
// caller's write (set true when it is).
DbFault Migrate(sql::Db& db, std::string* detail, bool* begun) {
  sql::Status st;
  int64_t version = IntPragma(db, "PRAGMA user_version", st);
  if (!st.Ok()) return Fail(st, detail);
  if (version == kProtocolSchemaVersion) return DbFault::None;
  if (version > kProtocolSchemaVersion) {
    if (detail) *detail = "schema version " + std::to_string(version);
    return DbFault::Newer;
  }
  if (st = db.Exec("BEGIN IMMEDIATE"); !st.Ok()) return Fail(st, detail);
  version = IntPragma(db, "PRAGMA user_version", st);
  DbFault f = DbFault::None;
  if (st.Ok() && version == 0) {
    // Version 0 is a new, empty file; one with tables of its own is someone else's database.
    int64_t objects = IntPragma(db, "SELECT count(*) FROM sqlite_master", st);
    if (st.Ok() && objects != 0) {
      if (detail) *detail = "tables of another program";
      f = DbFault::Foreign;
    }
  }
  const bool fresh = version == 0;
  const bool rewrite = version > 0 && version < kProtocolSchemaVersion;
  if (st.Ok() && f == DbFault::None && fresh) {
    // Parsing every step costs a new file more than its first survey; it gets the last layout.
    st = db.Exec(LatestSchema().c_str());
    version = kProtocolSchemaVersion;
  }
  for (int64_t v = version; st.Ok() && f == DbFault::None && v < kProtocolSchemaVersion; ++v)
    st = db.Exec(kMigrations[v] ? kMigrations[v] : (v == 4 ? CompactStep() : WideStep()).c_str());
  if (st.Ok() && f == DbFault::None) {
    // The version is a constant of the program, never outside input.
    const std::string set = "PRAGMA user_version = " + std::to_string(kProtocolSchemaVersion);
    st = db.Exec(set.c_str());
  }
  // The first survey joins a new file's schema: one commit, one journal, four syncs fewer.
  const bool join = fresh && begun;
  if (st.Ok() && f == DbFault::None && !join) st = db.Exec("COMMIT");
  if (!st.Ok() || f != DbFault::None) {
    db.Exec("ROLLBACK");
    return f != DbFault::None ? f : Fail(st, detail);
  }
  if (join) *begun = true;
  // The rewritten tables leave their old pages free; the file gives them back. VACUUM is a
  // transaction of its own: killed in it, the file is the new version complete, and a failure
  // (no room for its copy, a reader holding the file) only leaves the file larger.
  if (rewrite) db.Exec("VACUUM");
  return DbFault::None;
}

std::string Words(DbFault f) {
  switch (f) {
    case DbFault::Busy:
      return "база занята другой станцией дольше допустимого";
    case DbFault::Full:
      return "диск заполнен";
    case DbFault::Io:
      return "ошибка записи на диск";
    case DbFault::Damaged:
      return "файл повреждён или не является базой данных; он оставлен как есть";
    case DbFault::Newer:
      return "база создана более новой версией программы";
    case DbFault::Foreign:
      return "файл принадлежит другой программе; он оставлен как есть";
    case DbFault::Refused:
      return "файл недоступен для записи";
    case DbFault::Duplicate:
      return "опрос с таким номером уже записан";
    case DbFault::Missing:
      return "опрос не найден в базе";
    case DbFault::None:
      break;
  }
  return {};
}

}  // namespace

const char* DbFaultWord(DbFault f) {
  switch (f) {
    case DbFault::None:
      return "stored";
    case DbFault::Busy:
      return "busy";
    case DbFault::Full:
      return "full";
    case DbFault::Io:
      return "io";
    case DbFault::Damaged:
      return "damaged";
    case DbFault::Newer:
      return "newer";
    case DbFault::Foreign:
      return "foreign";
    case DbFault::Refused:
      return "refused";
    case DbFault::Duplicate:
      return "duplicate";
    case DbFault::Missing:
      return "missing";
  }
  return "io";
}

DbFault OpenProtocolDb(const std::string& path, sql::Db& db, const ProtocolDbOptions& o,
                       std::string* detail, bool create, bool* begun) {
  if (begun) *begun = false;
  bool exists = false;
  if (DbFault f = CheckFile(path, exists, detail); f != DbFault::None) return f;
  if (!exists && !create) {
    if (detail) *detail = "no such file";
    return DbFault::Refused;
  }
  // Made here first, so the file and its journal (which takes the file's mode) are private.
  if (create && !exists) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      plat::SetNewFileMode(fd, path);
      ::close(fd);
    }
  }
  // A reader opens for writing too where it may: a station stopped mid-write leaves a journal
  // that only a writer can roll back, and a read-only reader would be refused the file.
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  sql::Status opened = db.Open(path, flags, o.vfs);
  if (!opened.Ok() && !create) opened = db.Open(path, SQLITE_OPEN_READONLY, o.vfs);
  if (!opened.Ok()) return Fail(opened, detail);
  db.BusyTimeout(o.busyTimeoutMs);
  // Rollback journal and full sync, so the file is safe wherever the register is safe.
  // A station writes one survey at a time: a small page cache keeps its memory near the
  // menu's, and the pages go when the connection closes after the write.
  for (const char* p : {"PRAGMA journal_mode = DELETE", "PRAGMA synchronous = FULL",
                        "PRAGMA foreign_keys = ON", "PRAGMA cache_size = -64"}) {
    if (!create && p[7] == 'j') continue;  // a reader leaves the journal mode alone
    if (sql::Status st = db.Exec(p); !st.Ok()) {
      db.Close();
      return Fail(st, detail);
    }
  }
  if (!create) return DbFault::None;
  if (DbFault f = Migrate(db, detail, begun); f != DbFault::None) {
    db.Close();
    return f;
  }
  return DbFault::None;
}

ProtocolDb::ProtocolDb(const std::string& outputDir, ProtocolDbOptions o)
    : path_(outputDir + kProtocolDbName), opt_(o) {}

SinkResult ProtocolDb::Fault(DbFault f, const std::string&) {
  fault_ = f;
  SinkResult r;
  r.What = f == DbFault::Duplicate || f == DbFault::Missing ? SinkResult::Outcome::Refused
                                                            : SinkResult::Outcome::Failed;
  if (f == DbFault::Damaged || f == DbFault::Newer || f == DbFault::Foreign)
    r.What = SinkResult::Outcome::Refused;
  r.File = path_;
  r.Reason = Words(f);
  return r;
}

SinkResult ProtocolDb::Store(const Protocol& p) {
  fault_ = DbFault::None;
  sql::Db db;
  std::string detail;
  bool begun = false;
  if (DbFault f = OpenProtocolDb(path_, db, opt_, &detail, true, &begun); f != DbFault::None)
    return Fault(f, detail);

  sql::Status st = begun ? sql::Status{} : db.Exec("BEGIN IMMEDIATE");
  sql::Stmt survey, answer;
  if (st.Ok()) st = db.Prepare(rows::InsertSurvey(), survey);
  int64_t key = 0;
  if (st.Ok()) {
    rows::BindSurvey(survey, p);
    int rc = survey.Step();
    if (rc == SQLITE_ROW) {
      key = survey.Int(0);
      rc = survey.Step();
    }
    if (rc != SQLITE_DONE) st = db.Error(rc);
  }
  if (st.Ok() && !p.ItemSetSha256.empty() && !p.ItemSetTexts.empty()) {
    // Each set's texts once, however many surveys showed it.
    sql::Stmt set;
    st = db.Prepare("INSERT OR IGNORE INTO item_sets (sha256, name, texts) VALUES (?1, ?2, ?3)",
                    set);
    if (st.Ok()) {
      set.Bind(1, p.ItemSetSha256).Bind(2, p.ItemSetName).Bind(3, p.ItemSetTexts);
      int rc = set.Step();
      if (rc != SQLITE_DONE) st = db.Error(rc);
    }
  }
  if (st.Ok()) st = db.Prepare(rows::InsertAnswers(), answer);
  if (st.Ok()) {
    rows::BindAnswers(answer, key, p);
    int rc = answer.Step();
    if (rc != SQLITE_DONE) st = db.Error(rc);
  }
  survey.Finalize();
  answer.Finalize();
  if (st.Ok()) st = db.Exec("COMMIT");
  if (!st.Ok()) {
    db.Exec("ROLLBACK");
    return Fault(FaultOf(st.code), st.message);
  }
  SinkResult r;
  r.File = path_;
  return r;
}

SinkResult ProtocolDb::Update(const Protocol& p) {
  fault_ = DbFault::None;
  sql::Db db;
  std::string detail;
  if (DbFault f = OpenProtocolDb(path_, db, opt_, &detail); f != DbFault::None)
    return Fault(f, detail);
  sql::Stmt q;
  sql::Status st =
      db.Prepare("UPDATE surveys SET shown = ?1, printed = ?2 WHERE survey_id = ?3", q);
  if (st.Ok()) {
    q.Bind(1, int64_t{p.Shown}).Bind(2, int64_t{p.Printed}).Bind(3, p.Id);
    int rc = q.Step();
    if (rc != SQLITE_DONE) st = db.Error(rc);
  }
  if (!st.Ok()) return Fault(FaultOf(st.code), st.message);
  if (sqlite3_changes(db.Handle()) == 0) return Fault(DbFault::Missing, p.Id);
  SinkResult r;
  r.File = path_;
  return r;
}

DbFault CheckProtocolDb(const std::string& path, std::string& report) {
  report.clear();
  sql::Db db;
  if (DbFault f = OpenProtocolDb(path, db, {}, &report, false); f != DbFault::None) return f;
  sql::Stmt q;
  sql::Status st = db.Prepare("PRAGMA integrity_check", q);
  if (!st.Ok()) return Fail(st, &report);
  int rc = 0;
  while ((rc = q.Step()) == SQLITE_ROW) report += q.Text(0) + "\n";
  if (rc != SQLITE_DONE) return Fail(db.Error(rc), &report);
  if (report == "ok\n") {
    report.clear();
    return DbFault::None;
  }
  return DbFault::Damaged;
}

DbFault LoadProtocols(const std::string& path, std::vector<Protocol>& out, std::string* detail,
                      std::vector<std::string>* faults) {
  out.clear();
  if (faults) faults->clear();
  sql::Db db;
  if (DbFault f = OpenProtocolDb(path, db, {}, detail, false); f != DbFault::None) return f;
  sql::Status st;
  int64_t version = IntPragma(db, "PRAGMA user_version", st);
  if (!st.Ok()) return Fail(st, detail);
  // A station stopped while it first created the file leaves it empty (its journal, if any, is
  // rolled back on opening): not yet a database, and it holds no protocols.
  if (version == 0 && IntPragma(db, "SELECT count(*) FROM sqlite_master", st) == 0 && st.Ok())
    return DbFault::None;
  if (version < 1 || version > kProtocolSchemaVersion) {
    if (detail) *detail = "schema version " + std::to_string(version);
    return version > kProtocolSchemaVersion ? DbFault::Newer : DbFault::Foreign;
  }
  sql::Stmt q, a;
  if (st = db.Prepare(rows::SelectSurveys(static_cast<int>(version)), q); !st.Ok())
    return Fail(st, detail);
  std::vector<int64_t> keys;
  int rc = 0;
  std::vector<std::string> why;
  while ((rc = q.Step()) == SQLITE_ROW) {
    Protocol p;
    // The check compares what the file holds, sound or not.
    rows::SurveyRead read = rows::ReadSurvey(q, p);
    keys.push_back(read.key);
    why.push_back(std::move(read.why));
    out.push_back(std::move(p));
  }
  if (rc != SQLITE_DONE) return Fail(db.Error(rc), detail);
  if (st = db.Prepare(rows::SelectAnswers(static_cast<int>(version)), a); !st.Ok())
    return Fail(st, detail);
  for (std::size_t k = 0; k < out.size(); ++k) {
    a.Bind(1, keys[k]);
    rows::AnswersRead read;
    while ((rc = a.Step()) == SQLITE_ROW)
      rows::ReadAnswers(a, static_cast<int>(version), out[k], read);
    if (rc != SQLITE_DONE) return Fail(db.Error(rc), detail);
    a.Reset();
    // A finished survey has all its answers; one abandoned, any it got.
    if (why[k].empty() && !read.sound)
      why[k] = "an answer, its time or its moves unreadable";
    else if (why[k].empty() && out[k].AbandonedAt == 0 && read.answered != kProtocolItems)
      why[k] = std::to_string(read.answered) + " of 57 answers readable";
  }
  if (faults) *faults = std::move(why);
  return DbFault::None;
}
