// Files of every earlier layout brought to the current one: every value of 10 000 surveys kept,
// and a migration killed at any write or sync leaves either the old file intact or the new one
// complete (on a file of 300, so that the kills take seconds, not minutes). Both layouts are
// read back through SQLite directly, each by its own queries.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>

#include "store/protocol_db.hpp"
#include "tests/store/fault_vfs.hpp"
#include "tests/support/protocol_layouts.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// As stations of the first version created zr7.db.
const char* const kFirstLayout = R"sql(
CREATE TABLE surveys (
  survey_id TEXT PRIMARY KEY, started_utc TEXT NOT NULL, ended_utc TEXT NOT NULL,
  utc_offset_min INTEGER NOT NULL, duration_ms INTEGER NOT NULL, host TEXT NOT NULL,
  operator TEXT NOT NULL, version TEXT NOT NULL, output_dir TEXT NOT NULL,
  surname TEXT NOT NULL, first_name TEXT NOT NULL, patronymic TEXT NOT NULL,
  workplace TEXT NOT NULL, sex TEXT NOT NULL, birth_year INTEGER NOT NULL, e INTEGER NOT NULL,
  n INTEGER NOT NULL, l INTEGER NOT NULL,
  shown INTEGER NOT NULL DEFAULT 0 CHECK (shown IN (0, 1)),
  printed INTEGER NOT NULL DEFAULT 0 CHECK (printed IN (0, 1)),
  register_record INTEGER, register_status TEXT NOT NULL, sent_utc TEXT);
CREATE TABLE answers (
  survey_id TEXT NOT NULL REFERENCES surveys(survey_id),
  item INTEGER NOT NULL CHECK (item BETWEEN 1 AND 57),
  answer INTEGER NOT NULL CHECK (answer IN (0, 1)), ms INTEGER NOT NULL,
  moves INTEGER NOT NULL, PRIMARY KEY (survey_id, item));
CREATE INDEX surveys_unsent ON surveys(started_utc) WHERE sent_utc IS NULL;
PRAGMA user_version = 1;
)sql";

// The later additive steps, as stations of versions 2 to 4 left their files: the item set of
// each survey, then the central server's reason for a refused one.
const char* const kToVersion2 = R"sql(
ALTER TABLE surveys ADD COLUMN item_set TEXT;
ALTER TABLE surveys ADD COLUMN item_set_sha256 TEXT;
UPDATE surveys SET item_set = 'zr7-ru-0';
UPDATE surveys SET item_set = 'lab-' || (rowid % 3), item_set_sha256 = hex(rowid) WHERE rowid % 4 = 0;
CREATE TABLE item_sets (sha256 TEXT PRIMARY KEY, name TEXT NOT NULL, texts TEXT NOT NULL);
PRAGMA user_version = 2;
)sql";
const char* const kToVersion3 = R"sql(
ALTER TABLE surveys ADD COLUMN send_refused TEXT;
UPDATE surveys SET send_refused = 'отказ ' || rowid WHERE rowid % 11 = 0;
PRAGMA user_version = 3;
)sql";
// Version 4: the station's own name (a host's before), and abandoned surveys, which keep only
// the answers before the item they stopped at (none when stopped on the instruction screen).
const char* const kToVersion4 = R"sql(
ALTER TABLE surveys ADD COLUMN station TEXT NOT NULL DEFAULT '';
UPDATE surveys SET station = host;
ALTER TABLE surveys ADD COLUMN status TEXT NOT NULL DEFAULT 'complete'
  CHECK (status IN ('complete', 'abandoned'));
ALTER TABLE surveys ADD COLUMN abandoned_item INTEGER CHECK (abandoned_item BETWEEN 1 AND 57);
UPDATE surveys SET station = 'Кабинет ' || (rowid % 5) || '/pts/' || (rowid % 9) WHERE rowid % 2 = 0;
UPDATE surveys SET status = 'abandoned', abandoned_item = 1 + rowid % 57, e = 0, n = 0, l = 0,
  register_record = NULL, register_status = 'abandoned' WHERE rowid % 17 = 0;
DELETE FROM answers WHERE item >= (SELECT abandoned_item FROM surveys s
                                   WHERE s.survey_id = answers.survey_id);
PRAGMA user_version = 4;
)sql";

constexpr const char* kSurveyFields =
    "survey_id, started_utc, ended_utc, utc_offset_min, duration_ms, host, operator, version, "
    "output_dir, surname, first_name, patronymic, workplace, sex, birth_year, e, n, l, shown, "
    "printed, register_record, register_status, sent_utc";

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
}

// Surveys unlike one another in every field, NULLs and quotes included, in the layout of the
// given version.
void MakeFirstLayout(const std::string& path, int surveys, int version = 1) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  Exec(db, kFirstLayout);
  Exec(db, "BEGIN");
  sqlite3_stmt *s = nullptr, *a = nullptr;
  std::string insert = std::string("INSERT INTO surveys (") + kSurveyFields +
                       ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,"
                       "?18,?19,?20,?21,?22,?23)";
  ASSERT_EQ(sqlite3_prepare_v2(db, insert.c_str(), -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "INSERT INTO answers VALUES (?1, ?2, ?3, ?4, ?5)", -1, &a, nullptr),
      SQLITE_OK);
  std::mt19937 rng(24);
  for (int k = 0; k < surveys; ++k) {
    char id[40];
    std::snprintf(id, sizeof id, "019b45a5-%04x-7%03x-8%03x-%012x", k & 0xFFFF, k % 4096,
                  (k * 7) % 4096, k * 2654435761u);
    auto text = [&](int i, const std::string& v) {
      sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT);
    };
    text(1, id);
    text(2, "2025-12-" + std::to_string(10 + k % 18) + "T10:40:07.123Z");
    text(3, "2025-12-" + std::to_string(10 + k % 18) + "T10:45:08.234Z");
    sqlite3_bind_int(s, 4, (k % 27) * 60 - 720);
    sqlite3_bind_int64(s, 5, 300000 + k);
    text(6, "station-" + std::to_string(k % 13));
    text(7, k % 5 ? "lab" : "");
    text(8, "zr7 1.0");
    text(9, "out/" + std::to_string(k % 3) + "/");
    text(10, "Иванов-" + std::to_string(k));
    text(11, k % 2 ? "Пётр" : "Анна");
    text(12, "O'Brien \"" + std::to_string(rng() % 1000) + "\"");
    text(13, "Цех №" + std::to_string(k % 40));
    text(14, k % 2 ? "М" : "Ж");
    sqlite3_bind_int(s, 15, 1940 + k % 70);
    sqlite3_bind_int(s, 16, k % 25);
    sqlite3_bind_int(s, 17, (k / 3) % 25);
    sqlite3_bind_int(s, 18, k % 10);
    sqlite3_bind_int(s, 19, k % 3 == 0);
    sqlite3_bind_int(s, 20, k % 4 == 0);
    if (k % 7 == 6)
      sqlite3_bind_null(s, 21);
    else
      sqlite3_bind_int(s, 21, k + 1);
    text(22, k % 7 == 6 ? "locked" : "stored");
    if (k % 2)
      sqlite3_bind_null(s, 23);
    else
      text(23, "2025-12-28T00:00:0" + std::to_string(k % 10) + ".000Z");
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_reset(s);
    for (int i = 1; i <= kProtocolItems; ++i) {
      sqlite3_bind_text(a, 1, id, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(a, 2, i);
      sqlite3_bind_int(a, 3, static_cast<int>(rng() % 2));
      sqlite3_bind_int64(a, 4, 40 + rng() % 30000);
      sqlite3_bind_int(a, 5, static_cast<int>(rng() % 4));
      ASSERT_EQ(sqlite3_step(a), SQLITE_DONE);
      sqlite3_reset(a);
    }
  }
  sqlite3_finalize(s);
  sqlite3_finalize(a);
  Exec(db, "COMMIT");
  if (version >= 2) Exec(db, kToVersion2);
  if (version >= 3) Exec(db, kToVersion3);
  if (version >= 4) Exec(db, kToVersion4);
  if (version >= 5) Exec(db, test::kToVersion5);
  sqlite3_close(db);
}

struct Contents {
  int version = -1;
  std::string integrity, data;  // every survey with its answers in microseconds, in order
};

// Read as the layout the file says it has, each with its own queries; the survey columns are
// those of the version `columns` (the version a file was made in).
Contents Read(const std::string& path, int columns = 1) {
  Contents c;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return c;
  auto rows = [&](const std::string& sql, std::string& out) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
      out += std::string("error: ") + sqlite3_errmsg(db);
      return;
    }
    while (sqlite3_step(q) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(q); ++i) {
        const unsigned char* t = sqlite3_column_text(q, i);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(q);
  };
  std::string v;
  rows("PRAGMA user_version", v);
  c.version = std::atoi(v.c_str());
  rows("PRAGMA integrity_check", c.integrity);
  const std::string surveys =
      std::string("SELECT ") + kSurveyFields + (columns >= 2 ? ", item_set, item_set_sha256" : "") +
      (columns >= 3 ? ", send_refused" : "") +
      (columns >= 4 ? ", station, status, abandoned_item" : "") + ", (SELECT group_concat(";
  if (c.version < 5)  // answers by UUID in milliseconds
    rows(surveys +
             "item || ':' || answer || ':' || (ms * 1000) || ':' || moves, ',') FROM (SELECT * "
             "FROM answers a WHERE a.survey_id = s.survey_id ORDER BY item)) FROM surveys s "
             "ORDER BY rowid",
         c.data);
  else if (c.version == 5)
    rows(surveys +
             "item || ':' || answer || ':' || us || ':' || moves, ',') FROM (SELECT * FROM "
             "answers a WHERE a.survey_key = s.survey_key ORDER BY item)) FROM surveys s "
             "ORDER BY survey_key",
         c.data);
  else {  // one row per survey, an item's three columns NULL where it was not reached
    std::string items = "''";
    for (int i = 1; i <= kProtocolItems; ++i) {
      const std::string n = std::to_string(i);
      items += " || coalesce('" + n + ":' || a.a" + n + " || ':' || a.u" + n + " || ':' || a.m" +
               n + " || ',', '')";
    }
    rows(surveys + "x, ',') FROM (SELECT nullif(rtrim(" + items +
             ", ','), '') AS x FROM answers a WHERE a.survey_key = s.survey_key)) FROM surveys s "
             "ORDER BY survey_key",
         c.data);
  }
  sqlite3_close(db);
  return c;
}

// What a reader sees of the layout: each object's name and type, each table's and view's
// columns, each index's columns; none of the SQL text, which a rename rewrites.
std::string Layout(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {};
  std::string out;
  auto rows = [&](const std::string& sql) {
    std::vector<std::string> got;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
      out += std::string("error: ") + sqlite3_errmsg(db) + "\n";
      return got;
    }
    while (sqlite3_step(q) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(q); ++i) {
        const unsigned char* t = sqlite3_column_text(q, i);
        line += (t ? reinterpret_cast<const char*>(t) : "NULL") + std::string("|");
      }
      got.push_back(line);
    }
    sqlite3_finalize(q);
    return got;
  };
  for (const std::string& object :
       rows("SELECT type, name, tbl_name FROM sqlite_master ORDER BY type, name")) {
    out += object + "\n";
    const std::string name = object.substr(
        object.find('|') + 1, object.find('|', object.find('|') + 1) - object.find('|') - 1);
    const bool index = object.rfind("index|", 0) == 0;
    for (const std::string& r :
         rows((index ? "PRAGMA index_xinfo(" : "PRAGMA table_xinfo(") + name + ")"))
      out += "  " + r + "\n";
    if (!index)
      for (const std::string& r : rows("PRAGMA index_list(" + name + ")"))
        out += "  ix " + r + "\n";
  }
  sqlite3_close(db);
  return out;
}

std::string ViewRows(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT * FROM answer_times ORDER BY survey_id, item", -1, &q,
                         nullptr) == SQLITE_OK) {
    for (int i = 0; i < sqlite3_column_count(q); ++i)
      out += sqlite3_column_name(q, i) + std::string(i + 1 < sqlite3_column_count(q) ? "," : "\n");
    while (sqlite3_step(q) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(q); ++i) {
        const unsigned char* t = sqlite3_column_text(q, i);
        out += (t ? reinterpret_cast<const char*>(t) : "NULL") + std::string("|");
      }
      out += '\n';
    }
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return out;
}

int FreePages(const std::string& path) {
  sqlite3* db = nullptr;
  int pages = -1;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &q, nullptr) == SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW)
    pages = sqlite3_column_int(q, 0);
  sqlite3_finalize(q);
  sqlite3_close(db);
  return pages;
}

// Migrates in a child process that dies at the nth write (or sync) from the start; 0 never.
// Whether it died there.
bool MigrateKilledAt(const std::string& path, int writeAt, int syncAt) {
  pid_t pid = fork();
  if (pid == 0) {
    test::Arm(writeAt ? writeAt : INT_MAX, syncAt ? syncAt : INT_MAX);
    test::Plan().kill = true;
    ProtocolDbOptions o;
    o.vfs = test::FaultVfs();
    sql::Db db;
    _exit(OpenProtocolDb(path, db, o) == DbFault::None ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(Migration, TenThousandSurveysOfEveryEarlierVersionKeepEveryValue) {
  for (int from = 1; from < kProtocolSchemaVersion; ++from) {
    SCOPED_TRACE(testing::Message() << "from version " << from);
    test::TempFolder dir;
    const std::string path = dir.path() + "zr7.db";
    ASSERT_NO_FATAL_FAILURE(MakeFirstLayout(path, 10000, from));
    const Contents before = Read(path, from);
    ASSERT_EQ(before.version, from);
    ASSERT_EQ(std::count(before.data.begin(), before.data.end(), '\n'), 10000);
    {
      sql::Db db;
      ASSERT_EQ(OpenProtocolDb(path, db, {}), DbFault::None);
    }
    const Contents migrated = Read(path, from);
    EXPECT_EQ(migrated.version, kProtocolSchemaVersion);
    EXPECT_EQ(migrated.integrity, "ok|\n");
    EXPECT_TRUE(migrated.data == before.data) << "a value changed in the migration";
    EXPECT_EQ(FreePages(path), 0) << "the migrated file was not compacted";
    std::vector<Protocol> loaded;
    ASSERT_EQ(LoadProtocols(path, loaded), DbFault::None);
    ASSERT_EQ(loaded.size(), 10000u);
    EXPECT_EQ(loaded[9999].Surname, "Иванов-9999");
    // Whole milliseconds before version 5 became exact microseconds; later ones stay as they were.
    const ItemResponse& last = loaded[9999].Items[57];
    EXPECT_EQ(last.Us % 1000, from < 5 ? 0 : (10000 * 7 + 57 * 13) % 1000);
    EXPECT_EQ((last.Us + 500) / 1000, last.Ms);
    // Row 17 was abandoned at item 18 on a host-named station, row 18 finished on a named one;
    // before version 4 both were finished and named by their host.
    const bool named = from >= 4;
    EXPECT_EQ(loaded[16].AbandonedAt, named ? 18 : 0);
    EXPECT_NE(loaded[16].Items[17].Answer, 0);
    EXPECT_EQ(loaded[16].Items[18].Answer == 0, named);
    EXPECT_EQ(loaded[16].Station, "station-3");
    EXPECT_EQ(loaded[17].Station, named ? "Кабинет 3/pts/0" : "station-4");
    EXPECT_EQ(loaded[17].AbandonedAt, 0);
  }
}

// What a reader makes of a survey, field by field; empty when the two agree.
std::string Differences(const Protocol& a, const Protocol& b) {
  std::string out;
  auto same = [&](const char* what, const auto& x, const auto& y) {
    if (!(x == y)) out += std::string(what) + " ";
  };
  same("id", a.Id, b.Id);
  same("times", std::tie(a.StartedUtcMs, a.EndedUtcMs, a.UtcOffsetMin, a.DurationMs),
       std::tie(b.StartedUtcMs, b.EndedUtcMs, b.UtcOffsetMin, b.DurationMs));
  same("station", std::tie(a.Host, a.Station, a.Operator, a.Version, a.OutputDir),
       std::tie(b.Host, b.Station, b.Operator, b.Version, b.OutputDir));
  same("person", std::tie(a.Surname, a.FirstName, a.Patronymic, a.Workplace, a.Sex, a.BirthYear),
       std::tie(b.Surname, b.FirstName, b.Patronymic, b.Workplace, b.Sex, b.BirthYear));
  same("scores", std::tie(a.Scores.E, a.Scores.N, a.Scores.L, a.Shown, a.Printed),
       std::tie(b.Scores.E, b.Scores.N, b.Scores.L, b.Shown, b.Printed));
  same("register", std::tie(a.RegisterRecord, a.RegisterStatus, a.AbandonedAt),
       std::tie(b.RegisterRecord, b.RegisterStatus, b.AbandonedAt));
  same("item set", std::tie(a.ItemSetName, a.ItemSetSha256, a.ItemSetTexts),
       std::tie(b.ItemSetName, b.ItemSetSha256, b.ItemSetTexts));
  for (int n = 1; n <= kProtocolItems; ++n) {
    const ItemResponse &x = a.Items[n], &y = b.Items[n];
    if (x.Answer != y.Answer || x.Us != y.Us || x.Ms != y.Ms || x.Moves != y.Moves)
      out += "item " + std::to_string(n) + " ";
  }
  return out;
}

// The check and the tests read a file of any earlier version as it is, without changing it, and
// see what the migrated file holds; a file of a newer version is refused by reader and writer
// alike and left as it is.
TEST(Migration, ReadersTakeEachVersionAsItIsAndRefuseANewer) {
  for (int from = 1; from < kProtocolSchemaVersion; ++from) {
    SCOPED_TRACE(testing::Message() << "from version " << from);
    test::TempFolder dir;
    const std::string path = dir.path() + "zr7.db";
    ASSERT_NO_FATAL_FAILURE(MakeFirstLayout(path, 200, from));
    std::vector<Protocol> asItIs, migrated;
    ASSERT_EQ(LoadProtocols(path, asItIs), DbFault::None);
    EXPECT_EQ(Read(path, from).version, from) << "a reader changed the file";
    {
      sql::Db db;
      ASSERT_EQ(OpenProtocolDb(path, db, {}), DbFault::None);
    }
    ASSERT_EQ(LoadProtocols(path, migrated), DbFault::None);
    ASSERT_EQ(asItIs.size(), 200u);
    ASSERT_EQ(migrated.size(), 200u);
    for (std::size_t k = 0; k < asItIs.size(); ++k)
      EXPECT_EQ(Differences(asItIs[k], migrated[k]), "") << "survey " << k;
  }
  test::TempFolder dir;
  const std::string path = dir.path() + "zr7.db";
  ASSERT_NO_FATAL_FAILURE(MakeFirstLayout(path, 3));
  {
    sql::Db db;
    ASSERT_EQ(OpenProtocolDb(path, db, {}), DbFault::None);
    const std::string newer = "PRAGMA user_version = " + std::to_string(kProtocolSchemaVersion + 1);
    ASSERT_TRUE(db.Exec(newer.c_str()).Ok());
  }
  const Contents before = Read(path);
  std::vector<Protocol> loaded;
  std::string why;
  EXPECT_EQ(LoadProtocols(path, loaded, &why), DbFault::Newer) << why;
  EXPECT_TRUE(loaded.empty());
  sql::Db db;
  EXPECT_EQ(OpenProtocolDb(path, db, {}), DbFault::Newer);
  db.Close();
  const Contents after = Read(path);
  EXPECT_EQ(after.version, kProtocolSchemaVersion + 1);
  EXPECT_TRUE(after.data == before.data);
}

// A new file is made in one step, not through the migrations; a reader must not tell the two
// apart: the same tables, columns, indexes, and the view giving the same rows.
TEST(Migration, ANewFileHasTheLayoutOfAMigratedOne) {
  for (int from = 1; from < kProtocolSchemaVersion; ++from) {
    SCOPED_TRACE(testing::Message() << "from version " << from);
    test::TempFolder dir;
    const std::string migrated = dir.path() + "zr7.db";
    ASSERT_NO_FATAL_FAILURE(MakeFirstLayout(migrated, 60, from));
    std::vector<Protocol> surveys;
    ASSERT_EQ(LoadProtocols(migrated, surveys), DbFault::None);
    {
      sql::Db db;
      ASSERT_EQ(OpenProtocolDb(migrated, db, {}), DbFault::None);
    }
    const std::string fresh = dir.path() + "new/";
    fs::create_directories(fresh);
    ProtocolDb store(fresh);
    for (const Protocol& p : surveys) ASSERT_TRUE(store.Store(p).Ok()) << p.Id;
    const std::string layout = Layout(migrated);
    EXPECT_NE(layout.find("answers|answers|\n  0|survey_key|INTEGER|0|NULL|1|0|"),
              std::string::npos)
        << layout;
    EXPECT_EQ(Layout(fresh + kProtocolDbName), layout);
    const std::string view = ViewRows(migrated);
    long answered = 0;
    for (const Protocol& p : surveys)
      for (int n = 1; n <= kProtocolItems; ++n) answered += p.Items[n].Answer != 0;
    EXPECT_EQ(answered, 60 * 57 - (from >= 4 ? 40 + 23 + 6 : 0));  // abandoned at 18, 35, 52
    EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 1 + answered) << view.substr(0, 300);
    EXPECT_EQ(ViewRows(fresh + kProtocolDbName), view);
  }
}

// The migration from the first layout rewrites the tables twice, from version 5 once; either
// ends with a VACUUM, which a kill must not undo.
TEST(Migration, AKillAtAnyPointLeavesOneWholeVersion) {
  for (int from : {1, 5}) {
    SCOPED_TRACE(testing::Message() << "from version " << from);
    test::TempFolder dir;
    const std::string old = dir.path() + "old.db";
    ASSERT_NO_FATAL_FAILURE(MakeFirstLayout(old, 300, from));
    const Contents before = Read(old, from);
    ASSERT_EQ(before.version, from);

    // Counted once: the writes and syncs a whole migration makes.
    ASSERT_NE(test::FaultVfs(), nullptr);
    const std::string counted = dir.path() + "counted.db";
    fs::copy_file(old, counted);
    test::Arm(INT_MAX, INT_MAX);
    {
      ProtocolDbOptions o;
      o.vfs = test::FaultVfs();
      sql::Db db;
      ASSERT_EQ(OpenProtocolDb(counted, db, o), DbFault::None);
    }
    const int writes = test::Plan().writes, syncs = test::Plan().syncs;
    test::Disarm();
    ASSERT_GT(writes, 100);
    EXPECT_TRUE(Read(counted, from).data == before.data);
    EXPECT_EQ(FreePages(counted), 0) << "the migrated file was not compacted";

    // Killed at the first write, the last ones (the VACUUM's), every sync, and writes drawn at
    // random in between.
    std::mt19937 rng(2024 + from);
    std::vector<std::pair<int, int>> points = {{1, 0}, {writes - 1, 0}, {writes, 0}};
    for (int s = 1; s <= syncs; ++s) points.push_back({0, s});
    for (int i = 0; i < 3; ++i) points.push_back({1 + static_cast<int>(rng() % writes), 0});
    int killed = 0;
    for (auto [writeAt, syncAt] : points) {
      SCOPED_TRACE(testing::Message() << "killed at write " << writeAt << ", sync " << syncAt);
      const std::string path = dir.path() + "killed.db";
      fs::remove(path);
      fs::remove(path + "-journal");
      fs::copy_file(old, path);
      killed += MigrateKilledAt(path, writeAt, syncAt);
      const Contents after = Read(path, from);
      EXPECT_EQ(after.integrity, "ok|\n");
      EXPECT_TRUE(after.version == from || after.version == kProtocolSchemaVersion)
          << after.version;
      if (writeAt >= writes - 1 || syncAt == syncs) {
        EXPECT_EQ(after.version, kProtocolSchemaVersion) << "killed in the VACUUM";
      }
      EXPECT_TRUE(after.data == before.data) << "version " << after.version << " lost a value";
      // The next start finishes the job.
      sql::Db db;
      ASSERT_EQ(OpenProtocolDb(path, db, {}), DbFault::None);
      db.Close();
      const Contents finished = Read(path, from);
      EXPECT_EQ(finished.version, kProtocolSchemaVersion);
      EXPECT_TRUE(finished.data == before.data);
    }
    EXPECT_GE(killed, static_cast<int>(points.size()) - 1) << "the kills did not hit the migration";
  }
}

}  // namespace
