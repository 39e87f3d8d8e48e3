// Which surveys the sources yield: folders merged, registers matched to their protocols, and
// damaged input exported as far as it can be read, reported and never written.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "store/protocol_db.hpp"
#include "tests/export/export_fixture.hpp"
#include "tests/export/readers.hpp"
#include "tests/support/protocol_layouts.hpp"

namespace exptest {
namespace {

namespace fs = std::filesystem;

Person Named(const std::string& surname, bool male = true) {
  Person p;
  p.Surname = surname;
  p.Male = male;
  return p;
}

// Every file below root with its bytes, to show that an export changed nothing there.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
  return files;
}

class SourcesTest : public ExportTest {
 protected:
  // Exports sources to CSV (plain), skipping those that cannot be read at all, and returns the
  // surnames in order, one per line.
  std::string Surnames(const std::vector<std::string>& sources, Ran& r) {
    std::vector<std::string> args = sources;
    args.insert(args.end(), {"--csv-plain", "--skip-unreadable", "-o", Path("out.csv")});
    r = Export(args);
    if (r.Status == 2) return "exit 2: " + r.Err;
    Ran list = Python(
        "import sys, csv\n"
        "for row in csv.DictReader(open(sys.argv[1], encoding='utf-8', newline='')):\n"
        "    print(row['surname'], row['survey_id'] or '-', row['register_record'] or '-')\n",
        {Path("out.csv")});
    return list.Out;
  }
};

// Two folders with protocols, one with a register only; one survey is in two databases, and
// the protocols of folder A claim its register's first two records.
TEST_F(SourcesTest, ThreeFoldersGiveEachSurveyOnce) {
  std::string a = Dir("a"), b = Dir("b"), c = Dir("c");
  Stored a1 = MakeSurvey(SurveyId(1), Named("Аверин")),
         a2 = MakeSurvey(SurveyId(2), Named("Белова", false));
  a1.RegisterRecord = 1;
  a2.RegisterRecord = 2;
  MakeDb(a + "zr7.db", {a1, a2});
  MakeRegister(a, {{Named("Аверин")}, {Named("Белова", false)}, {Named("Волков")}});
  Stored b1 = MakeSurvey(SurveyId(3), Named("Гусев"));
  MakeDb(b + "zr7.db", {a2, b1});  // a copy of a2 came along with b's database
  MakeRegister(c, {{Named("Дронов")}, {Named("Ершова", false)}});
  fs::rename(c + "Zr7.dbf", c + "ZR7.DBF");  // any letter case

  auto before = Snapshot(dir_);
  Ran r;
  std::string got = Surnames({a, b, c}, r);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(got, "Аверин " + SurveyId(1) +
                     " 1\n"
                     "Белова " +
                     SurveyId(2) +
                     " 2\n"
                     "Гусев " +
                     SurveyId(3) +
                     " -\n"
                     "Волков - 3\n"
                     "Дронов - 1\n"
                     "Ершова - 2\n");
  before[Path("out.csv")] = ReadFile(Path("out.csv"));
  EXPECT_EQ(Snapshot(dir_), before) << "a source was written, or a journal left beside it";
}

// Every layout a station has written is read, each with what it holds: the host names the
// station until the station had a name of its own, and an abandoned survey stays out. A
// layout newer than the export's is refused, not guessed at.
TEST_F(SourcesTest, EachLayoutOfTheDatabaseGivesItsStation) {
  struct Case {
    int version;
    const char* alter;
    int status;
    const char* station;
  };
  const char* kToThree =
      "ALTER TABLE surveys ADD COLUMN item_set TEXT; ALTER TABLE surveys ADD COLUMN "
      "item_set_sha256 TEXT; CREATE TABLE item_sets (sha256 TEXT PRIMARY KEY, name TEXT NOT "
      "NULL, texts TEXT NOT NULL); ALTER TABLE surveys ADD COLUMN send_refused TEXT;";
  const std::string toFour = std::string(kToThree) +
                             "ALTER TABLE surveys ADD COLUMN station TEXT NOT NULL DEFAULT '';"
                             "ALTER TABLE surveys ADD COLUMN status TEXT NOT NULL DEFAULT "
                             "'complete'; ALTER TABLE surveys ADD COLUMN abandoned_item INTEGER;"
                             "UPDATE surveys SET station = 'room3/pts/2';"
                             "UPDATE surveys SET status = 'abandoned', abandoned_item = 9, "
                             "station = 'x' WHERE rowid = 2;"
                             "DELETE FROM answers WHERE survey_id = '" +
                             SurveyId(2) + "' AND item >= 9;";
  const std::string toFive = toFour + test::kToVersion5;
  const Case cases[] = {
      {1, "", 0, "st1"},
      {3, kToThree, 0, "st1"},
      {4, toFour.c_str(), 0, "room3/pts/2"},
      {5, toFive.c_str(), 0, "room3/pts/2"},
      {6, toFour.c_str(), 0, "room3/pts/2"},  // the station's own steps from 4, one row a survey
      {7, toFour.c_str(), 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    std::string d = Dir("v" + std::to_string(c.version));
    MakeDb(d + "zr7.db", {MakeSurvey(SurveyId(1), Named("Аверин")),
                          MakeSurvey(SurveyId(2), Named("Белова", false))});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((d + "zr7.db").c_str(), &db), SQLITE_OK);
    const int written = c.version == 6 ? 4 : c.version;
    const std::string sql =
        std::string(c.alter) + "PRAGMA user_version = " + std::to_string(written) + ";";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    if (c.version == 6) {
      sql::Db station;
      ASSERT_EQ(OpenProtocolDb(d + "zr7.db", station, {}), DbFault::None);
    }
    std::string csv = Path("v" + std::to_string(c.version) + ".csv");
    Ran r = Export({d, "-o", csv});
    ASSERT_EQ(r.Status, c.status) << r.Err;
    if (c.status != 0) {
      EXPECT_NE(r.Err.find("newer station (schema version 7"), std::string::npos) << r.Err;
      continue;
    }
    Expect e;
    e.Rows = c.version >= 4 ? 1 : 2;  // the abandoned one stays out
    e.Cells = {{0, "surname", "Аверин"},
               {0, "station", c.station},
               {0, "a1", "0"},
               {0, "a57", "0"},
               {0, "t1", "3000"}};
    ReadBack(kCsvModule, csv, e, {";", "bom"});
  }
}

// A register record that is not what the protocol naming it holds (the register was replaced,
// say) is kept as a survey of its own rather than lost.
TEST_F(SourcesTest, ARegisterRecordUnlikeItsProtocolIsKept) {
  std::string a = Dir("a");
  Stored p = MakeSurvey(SurveyId(1), Named("Аверин"));
  p.RegisterRecord = 1;
  Stored q = MakeSurvey(SurveyId(2), Named("Белов"));
  q.RegisterRecord = 2;
  q.L = 7;
  MakeDb(a + "zr7.db", {p, q});
  MakeRegister(a, {{Named("Чужой")}, {Named("Белов")}});  // record 2 scores L 3, not 7
  Ran r;
  EXPECT_EQ(Surnames({a}, r),
            "Аверин " + SurveyId(1) + " 1\nБелов " + SurveyId(2) + " 2\nЧужой - 1\nБелов - 2\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("record 1 differs from the protocol that names it"), std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("record 2 differs"), std::string::npos) << r.Err;
}

TEST_F(SourcesTest, TheSameSourceNamedTwiceCountsOnce) {
  std::string a = Dir("a");
  MakeDb(a + "zr7.db", {MakeSurvey(SurveyId(1), Named("Аверин"))});
  MakeRegister(a, {{Named("Волков")}});
  Ran r;
  EXPECT_EQ(Surnames({a, a + "zr7.db", a + "Zr7.dbf", a + "./"}, r),
            "Аверин " + SurveyId(1) + " -\nВолков - 1\n");
  EXPECT_EQ(r.Status, 0) << r.Err;
}

// The register's NAME field holds the surname and FAM the first name.
TEST_F(SourcesTest, RegisterFieldsComeOutUnderTheirMeaning) {
  std::string a = Dir("a");
  Person p{"Щукина", "Ёлка", "Ильинична", "НИИ №5", false, 1905};
  MakeRegister(a, {{p, 7, 15, 2}});
  Ran r = Export({a, "-o", Path("out.csv")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Expect e;
  e.Rows = 1;
  e.Cells = {{0, "surname", "Щукина"},
             {0, "first_name", "Ёлка"},
             {0, "patronymic", "Ильинична"},
             {0, "workplace", "НИИ №5"},
             {0, "sex", "Ж"},
             {0, "birth_year", "1905"},
             {0, "E", "7"},
             {0, "N", "15"},
             {0, "L", "2"},
             {0, "survey_id", ""},
             {0, "start", ""},
             {0, "a1", ""},
             {0, "too_fast", ""},
             {0, "lie_high", "0"},
             {0, "E_level", "низкий"},
             {0, "temperament", "меланхолик"}};
  ReadBack(kCsvModule, Path("out.csv"), e, {";", "bom"});
}

// A birth year another program wrote out of range costs the year, not the survey, and is
// told once.
TEST_F(SourcesTest, RegisterYearOutOfRangeKeepsTheSurvey) {
  std::string folder = Dir("years");
  MakeRegister(folder, {{Named("Р1")}, {Named("Р2")}, {Named("Р3")}});
  std::string bytes = ReadFile(folder + "Zr7.dbf");
  const std::size_t header = 321, record = 78, year = 1 + 65;  // YEAR, 6 bytes, after SEX
  bytes.replace(header + record + year, 6, "    77");
  bytes.replace(header + 2 * record + year, 6, "19x0  ");
  WriteFile(folder + "Zr7.dbf", bytes);
  Ran r = Export({folder, "-o", Path("out.csv"), "-q"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  Expect e;
  e.Rows = 3;
  e.Cells = {{0, "surname", "Р1"},  {0, "birth_year", "1980"}, {1, "surname", "Р2"},
             {1, "birth_year", ""}, {2, "surname", "Р3"},      {2, "birth_year", ""}};
  ReadBack(kCsvModule, Path("out.csv"), e, {";", "bom"});
  const std::string told = "2 record(s) with a birth year out of range (first: record 2)";
  EXPECT_NE(r.Err.find(told), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find(told), r.Err.rfind(told)) << "told once:\n" << r.Err;
}

// Bytes of a register with n records as the station writes them, then damaged by the case.
struct Damage {
  const char* Name;
  int Records;                              // records written by the station
  std::function<void(std::string&)> Break;  // what happens to the file
  std::string Expected;                     // surnames exported
  std::vector<std::string> Told;            // words on standard error
};

uint32_t Count(const std::string& b) {
  return static_cast<uint8_t>(b[4]) | static_cast<uint8_t>(b[5]) << 8 |
         static_cast<uint8_t>(b[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[7])) << 24;
}
void SetCount(std::string& b, uint32_t n) {
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>(n >> (8 * i));
}
constexpr std::size_t kHeader = 321, kRecord = 78;

TEST_F(SourcesTest, DamagedRegistersExportWhatCanBeRead) {
  const Damage cases[] = {
      {"torn last record",
       3,
       [](std::string& b) { b.resize(kHeader + 2 * kRecord + 40); },
       "Р1\nР2\n",
       {"record 3: torn (40 of 78 bytes)", "2 surveys exported, 1 skipped"}},
      {"count says more",
       2,
       [](std::string& b) { SetCount(b, 5); },
       "Р1\nР2\n",
       {"records 3-5: missing", "2 surveys exported, 3 skipped"}},
      {"count says fewer",
       3,
       [](std::string& b) { SetCount(b, 1); },
       "Р1\nР2\nР3\n",
       {"counts 1 records, the file holds more"}},
      {"deleted and damaged flags",
       3,
       [](std::string& b) {
         b[kHeader] = '*';
         b[kHeader + kRecord] = '#';
       },
       "Р3\n",
       {"record 1: marked deleted", "record 2: damaged"}},
      {"bad values",
       3,
       [](std::string& b) {
         b[kHeader + 1 + 64] = 'X';                           // SEX of record 1
         b.replace(kHeader + 2 * kRecord + 1 + 71, 2, "77");  // ENTRO of record 3
       },
       "Р2\n",
       {"record 1: sex", "record 3: score out of range"}},
      {"unknown layout",
       2,
       [](std::string& b) { b.replace(32, 4, "XYZW"); },
       "",
       {"unknown layout (no field NAME)"}},
      {"not a table", 2, [](std::string& b) { b[0] = 0x30; }, "", {"unknown layout"}},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string folder = Dir(c.Name);
    std::vector<Registered> rows;
    for (int i = 1; i <= c.Records; ++i) rows.push_back({Named("Р" + std::to_string(i))});
    MakeRegister(folder, rows);
    std::string bytes = ReadFile(folder + "Zr7.dbf");
    ASSERT_EQ(Count(bytes), static_cast<uint32_t>(c.Records));
    c.Break(bytes);
    WriteFile(folder + "Zr7.dbf", bytes);
    Ran r;
    std::string got = Surnames({folder}, r);
    std::string names;
    for (std::size_t at = 0; at < got.size();) {
      std::size_t sp = got.find(' ', at), nl = got.find('\n', at);
      names += got.substr(at, sp - at) + "\n";
      at = nl + 1;
    }
    EXPECT_EQ(names, c.Expected);
    EXPECT_EQ(r.Status, 1);
    for (const std::string& w : c.Told) EXPECT_NE(r.Err.find(w), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(folder + "Zr7.dbf"), std::string::npos) << "the file is named:\n" << r.Err;
    EXPECT_EQ(ReadFile(folder + "Zr7.dbf"), bytes) << "the source was changed";
  }
}

// Registers with bytes changed at random (a fixed seed, so a failure repeats): the export
// finishes, never crashes, and tells whenever it skipped anything.
TEST_F(SourcesTest, RandomlyDamagedRegistersNeverCrashTheExport) {
  std::string folder = Dir("random");
  MakeRegister(folder, {{Named("Р1")}, {Named("Р2")}, {Named("Р3")}});
  const std::string good = ReadFile(folder + "Zr7.dbf");
  std::mt19937 random(12345);
  for (int round = 0; round < 60; ++round) {
    std::string bytes = good;
    int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      // Mostly the header and field list, where a wrong byte changes the most.
      std::size_t at = random() % 4 ? random() % kHeader : random() % bytes.size();
      bytes[at] = static_cast<char>(random());
    }
    if (random() % 5 == 0) bytes.resize(random() % bytes.size());
    WriteFile(folder + "Zr7.dbf", bytes);
    Ran r = Export({folder, "--skip-unreadable", "-o", Path("out.csv")});
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(r.Status == 0 || r.Status == 1) << r.Status << " " << r.Err;
    if (r.Status == 1) {
      EXPECT_NE(r.Err.find("Zr7.dbf"), std::string::npos) << r.Err;
    }
    EXPECT_EQ(ReadFile(folder + "Zr7.dbf"), bytes);
  }
}

// The same for protocol databases: SQLite finds the damage, the export goes on or stops
// cleanly, and the file is never touched.
TEST_F(SourcesTest, RandomlyDamagedDatabasesNeverCrashTheExport) {
  std::string folder = Dir("random");
  MakeDb(folder + "zr7.db",
         {MakeSurvey(SurveyId(1), Named("Д1")), MakeSurvey(SurveyId(2), Named("Д2"))});
  const std::string good = ReadFile(folder + "zr7.db");
  std::mt19937 random(54321);
  for (int round = 0; round < 40; ++round) {
    std::string bytes = good;
    int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes; ++i)
      bytes[100 + random() % (bytes.size() - 100)] = static_cast<char>(random());
    WriteFile(folder + "zr7.db", bytes);
    Ran r = Export({folder, "--skip-unreadable", "-o", Path("out.csv")});
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(r.Status == 0 || r.Status == 1) << r.Status << " " << r.Err;
    EXPECT_EQ(ReadFile(folder + "zr7.db"), bytes);
    EXPECT_FALSE(fs::exists(folder + "zr7.db-journal"));
  }
}

// Overwrites the root page of the answers table with noise.
void TearAnswersPage(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'answers'", -1,
                               &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  int page = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  std::string bytes = ReadFile(path);
  std::size_t pageSize = 4096;
  ASSERT_GE(bytes.size(), page * pageSize);
  for (std::size_t i = (page - 1) * pageSize; i < page * pageSize; ++i)
    bytes[i] = static_cast<char>(i * 7 + 3);
  WriteFile(path, bytes);
}

TEST_F(SourcesTest, DamagedDatabasesExportWhatCanBeRead) {
  std::string good = Dir("good"), torn = Dir("torn"), junk = Dir("junk"), foreign = Dir("foreign"),
              newer = Dir("newer");
  MakeDb(good + "zr7.db", {MakeSurvey(SurveyId(1), Named("Целый"))});
  MakeDb(torn + "zr7.db",
         {MakeSurvey(SurveyId(2), Named("Битый")), MakeSurvey(SurveyId(3), Named("Битый2"))});
  TearAnswersPage(torn + "zr7.db");
  WriteFile(junk + "zr7.db", std::string("SQLite format 3") + '\0' + std::string(4000, 'x'));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((foreign + "zr7.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 1; CREATE TABLE surveys (x)", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
  }
  // A later station's layout may mean something else: not read at all.
  MakeDb(newer + "zr7.db", {MakeSurvey(SurveyId(4), Named("Будущий"))});
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((newer + "zr7.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto before = Snapshot(dir_);
  Ran r;
  std::string got = Surnames({good, torn, junk, foreign, newer}, r);
  EXPECT_EQ(r.Status, 1) << r.Err;
  // The torn page held the answers: both surveys of that database still come out, without them.
  EXPECT_EQ(got, "Целый " + SurveyId(1) + " -\nБитый " + SurveyId(2) + " -\nБитый2 " + SurveyId(3) +
                     " -\n");
  EXPECT_NE(r.Err.find(torn + "zr7.db: integrity check"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(torn + "zr7.db: record 1: 0 of 57 answers readable"), std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find(junk + "zr7.db"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(foreign + "zr7.db: unknown layout"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(newer + "zr7.db: made by a newer station (schema version 99"),
            std::string::npos)
      << r.Err;
  before[Path("out.csv")] = ReadFile(Path("out.csv"));
  EXPECT_EQ(Snapshot(dir_), before) << "a source was written, or a journal left beside it";
}

// A station that stopped in the middle of storing a survey leaves a hot journal: the export
// reads the database as it was before that survey and leaves both files as they are.
TEST_F(SourcesTest, AnUnfinishedTransactionIsRolledBackOnACopyOnly) {
  std::string folder = Dir("hot");
  MakeDb(folder + "zr7.db",
         {MakeSurvey(SurveyId(1), Named("Первый")), MakeSurvey(SurveyId(2), Named("Второй"))});
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open((folder + "zr7.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA cache_size = 1; BEGIN;"
                 "UPDATE surveys SET surname = 'Испорчен';"
                 "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 3000)"
                 " INSERT INTO answers SELECT 'x' || i, 1, 1, 1, 0 FROM k;",
                 nullptr, nullptr, nullptr);
    ::_exit(0);  // no commit, no rollback: the journal stays hot
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(folder + "zr7.db-journal"));
  auto before = Snapshot(folder);
  std::string tmp = Dir("tmp");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  Ran r;
  EXPECT_EQ(Surnames({folder}, r), "Первый " + SurveyId(1) + " -\nВторой " + SurveyId(2) + " -\n");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("unfinished transaction"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(folder), before);
  EXPECT_TRUE(fs::is_empty(tmp)) << "the private copy is removed";
}

TEST_F(SourcesTest, MissingSourcesAndEmptyFoldersAreTold) {
  std::string a = Dir("a"), empty = Dir("empty");
  MakeDb(a + "zr7.db", {MakeSurvey(SurveyId(1), Named("Аверин"))});
  Ran r;
  std::string got = Surnames({a, empty}, r);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("no zr7.db or Zr7.dbf"), std::string::npos) << r.Err;
  EXPECT_EQ(got, "Аверин " + SurveyId(1) + " -\n");
  r = Export({a, Path("nowhere"), "-o", Path("out2.csv")});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("nowhere: no such file or folder"), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace exptest
