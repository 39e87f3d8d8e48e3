// The protocol database read back by independent readers (Python's sqlite3, the sqlite3 tool):
// schema, one survey whole, marks, refusals that leave the file as it was, faults mid-write.
#include "store/protocol_db.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "protocol/uuid.hpp"
#include "tests/store/fault_vfs.hpp"
#include "tests/support/station.hpp"

namespace {

using test::TempCwd;

// A protocol with every field distinct, so a column mix-up shows.
Protocol Sample(int k) {
  // Equal k gives an equal protocol, id included, so a test can call Sample(1) again just to name
  // the survey it stored earlier. Tests change single fields of the result to build special cases;
  // AbandonedAt and Station are left at their defaults here.
  Protocol p;
  std::array<uint8_t, 10> rnd{};
  // k is split over the last two random bytes, low byte last: k = 300 gives rnd[8] = 1 and rnd[9]
  // = 44. Together with the millisecond shift in the next call this keeps the ids of different
  // samples apart.
  rnd[9] = static_cast<uint8_t>(k);
  rnd[8] = static_cast<uint8_t>(k >> 8);
  p.Id = FormatUuidV7(1766400000000 + k, rnd);
  // Starts lie k whole seconds after a fixed moment and the end is 301234 ms later, so the UTC
  // texts can be written out by hand. Sample(7) runs from 10:40:07.000 to 10:45:08.234.
  p.StartedUtcMs = 1766400000000 + k * 1000;
  p.EndedUtcMs = p.StartedUtcMs + 301234;
  p.UtcOffsetMin = 180;
  p.DurationMs = 301234;
  p.Host = "station-" + std::to_string(k % 8);
  p.Operator = "lab";
  p.Version = "zr7 1.0";
  p.OutputDir = "out/";
  p.Surname = "Иванов";
  p.FirstName = "Пётр";
  p.Patronymic = "Сергеевич";
  p.Workplace = "НИИ 'Кварц'";  // a quote in text that reaches SQL
  p.Sex = "М";
  p.BirthYear = 1965;
  // Items count from 1. The fields are answer, milliseconds, moves and microseconds. For k = 7,
  // item 3 gets answer 2, 400 + 51 + 7 = 458 ms, 3 moves and 458021 us. The extra n * 7 reaches
  // 399 at most, so the milliseconds come out the same whether the microseconds are rounded or
  // cut.
  for (int n = 1; n <= kProtocolItems; ++n)
    p.Items[n] = {static_cast<uint8_t>(n % 3 == 0 ? 2 : 1), 400 + n * 17 + k, n % 4,
                  (400 + n * 17 + k) * 1000 + n * 7};  // the microseconds below 500
  p.Scores = {11, 13, 4};
  p.RegisterRecord = k;
  p.RegisterStatus = "stored";
  // Name, hash and texts all depend on the parity of k, so samples of equal parity share one item
  // set and neighbours differ. The leading spaces and the final newline of the texts must survive
  // storage too.
  p.ItemSetName = "lab-" + std::to_string(k % 2);
  p.ItemSetSha256 = std::string(64, k % 2 ? 'a' : 'b');
  p.ItemSetTexts = "          Вопрос " + std::to_string(k % 2) + "?\n";
  return p;
}

// Runs the script from a file, so its quotes need no shell escaping. The file goes to the current
// directory, so a TempCwd must be alive. Error output is merged into the result, which lets a
// failed script show its traceback in the test's message.
std::string Python(const std::string& script) {
  std::string path = "query.py";
  test::WriteFile(path, script);
  int status = 0;
  std::string out = test::RunCommand("python3 " + path + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// Reads zr7.db of the current directory through a separate process, so the answer comes from the
// file and not from the state of an open ProtocolDb. The SQL goes in on standard input, where dot
// commands such as .mode work on lines of their own. The tool creates a missing file, which tests
// rely on to build old or foreign databases.
std::string Sqlite3(const std::string& sql) {
  test::WriteFile("query.sql", sql);
  int status = 0;
  std::string out = test::RunCommand("sqlite3 -batch zr7.db < query.sql 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// a1..a57, u1..u57, m1..m57: each item's answer, microseconds and moves.
std::string AnswerColumnsWithoutSpaces() {
  // The kind is the outer loop, so the order is a1 to a57, then u1 to u57, then m1 to m57: 171
  // names. Interleaving them by item would describe a different table.
  std::string out;
  for (char kind : {'a', 'u', 'm'})
    for (int n = 1; n <= kProtocolItems; ++n)
      out += (out.empty() ? "" : ",") + std::string(1, kind) + std::to_string(n);
  return out;
}

// One store is needed before looking, since the schema is written along with the first survey. The
// expected lists are spelled out in full, so a column that is added, renamed or moved fails here.
TEST(ProtocolDb, CreatesTheAgreedSchemaWithRollbackJournal) {
  TempCwd dir;
  ProtocolDb db("");
  ASSERT_TRUE(db.Store(Sample(1)).Ok());
  EXPECT_EQ(Sqlite3("PRAGMA user_version; PRAGMA journal_mode;"),
            std::to_string(kProtocolSchemaVersion) + "\ndelete\n");
  // Column names and order are the contract with the central server and the exporter.
  EXPECT_EQ(
      Python("import sqlite3\n"
             "c = sqlite3.connect('zr7.db')\n"
             "for t in ('surveys', 'answers', 'item_sets', 'answer_times'):\n"
             "  print(t, ','.join(r[1] for r in c.execute('PRAGMA table_info(' + t + ')')))\n"),
      "surveys survey_key,survey_id,started_utc,ended_utc,utc_offset_min,duration_ms,host,"
      "operator,version,output_dir,surname,first_name,patronymic,workplace,sex,birth_year,e,n,"
      "l,shown,printed,register_record,register_status,sent_utc,item_set,item_set_sha256,"
      "send_refused,station,status,abandoned_item\n"
      "answers survey_key," +
          AnswerColumnsWithoutSpaces() +
          "\n"
          "item_sets sha256,name,texts\n"
          "answer_times survey_id,item,answer,us,ms,moves\n");
}

// SQLite takes a file of zero length for an empty database, so this must end like a missing file:
// schema version set, and the 57 answers of one survey readable.
TEST(ProtocolDb, AnEmptyFileBecomesTheDatabase) {
  TempCwd dir;
  test::WriteFile("zr7.db", "");
  ProtocolDb db("");
  ASSERT_TRUE(db.Store(Sample(1)).Ok()) << DbFaultWord(db.LastFault());
  EXPECT_EQ(Sqlite3("PRAGMA user_version; SELECT count(*) FROM answer_times;"),
            std::to_string(kProtocolSchemaVersion) + "\n57\n");
}

TEST(ProtocolDb, OneSurveyReadsBackWholeInPython) {
  TempCwd dir;
  ProtocolDb db("");
  Protocol p = Sample(7);
  // A record number of 0 stands for no record: the row below shows None for register_record, next
  // to the status 'full'.
  p.RegisterRecord = 0;
  p.RegisterStatus = "full";
  ASSERT_TRUE(db.Store(p).Ok());
  std::string out = Python(
      "import sqlite3\n"
      "c = sqlite3.connect('zr7.db')\n"
      "print(c.execute('SELECT * FROM surveys').fetchall())\n"
      "rows = c.execute('SELECT item, answer, us, moves FROM answer_times ORDER BY "
      "item').fetchall()\n"
      "print(len(rows), rows[0], rows[2], rows[56])\n"
      "print(c.execute('SELECT item, ms FROM answer_times WHERE survey_id = ?', ('" +
      p.Id + "',)).fetchall()[56])\n");
  // Station was not set, so the station column repeats the host. Answers are stored as 1 and 0,
  // where Protocol has 1 and 2: item 3 has answer 2 in Sample and reads 0 here. Item 57 shows
  // 1376399 us in one query and 1376 ms in the other.
  EXPECT_EQ(out, "[(1, '" + p.Id +
                     "', '2025-12-22T10:40:07.000Z', '2025-12-22T10:45:08.234Z', 180, 301234, "
                     "'station-7', 'lab', 'zr7 1.0', 'out/', 'Иванов', 'Пётр', 'Сергеевич', "
                     "\"НИИ 'Кварц'\", 'М', 1965, 11, 13, 4, 0, 0, None, 'full', None, 'lab-1', '" +
                     std::string(64, 'a') +
                     "', None, 'station-7', 'complete', None)]\n"
                     "57 (1, 1, 424007, 1) (3, 0, 458021, 3) (57, 0, 1376399, 1)\n"
                     "(57, 1376)\n");
}

// A file written before station names and abandoned surveys: brought forward in place, its
// survey unchanged and now named by its host, its status complete.
TEST(ProtocolDb, AFileOfTheFirstLayoutIsBroughtForwardWithItsSurveysAsTheyWere) {
  TempCwd dir;
  // The old layout is typed out here and not taken from the store, so later schema changes cannot
  // alter it. Its answers are one row per item, in milliseconds, and user_version = 1 marks it as
  // the layout to bring forward.
  Sqlite3(
      "CREATE TABLE surveys (survey_id TEXT PRIMARY KEY, started_utc TEXT NOT NULL, ended_utc "
      "TEXT NOT NULL, utc_offset_min INTEGER NOT NULL, duration_ms INTEGER NOT NULL, host TEXT "
      "NOT NULL, operator TEXT NOT NULL, version TEXT NOT NULL, output_dir TEXT NOT NULL, "
      "surname TEXT NOT NULL, first_name TEXT NOT NULL, patronymic TEXT NOT NULL, workplace TEXT "
      "NOT NULL, sex TEXT NOT NULL, birth_year INTEGER NOT NULL, e INTEGER NOT NULL, n INTEGER "
      "NOT NULL, l INTEGER NOT NULL, shown INTEGER NOT NULL DEFAULT 0 CHECK (shown IN (0, 1)), "
      "printed INTEGER NOT NULL DEFAULT 0 CHECK (printed IN (0, 1)), register_record INTEGER, "
      "register_status TEXT NOT NULL, sent_utc TEXT);"
      "CREATE TABLE answers (survey_id TEXT NOT NULL REFERENCES surveys(survey_id), item INTEGER "
      "NOT NULL CHECK (item BETWEEN 1 AND 57), answer INTEGER NOT NULL CHECK (answer IN (0, 1)), "
      "ms INTEGER NOT NULL, moves INTEGER NOT NULL, PRIMARY KEY (survey_id, item));"
      "INSERT INTO surveys VALUES ('old-1', '1999-01-02T03:04:05.000Z', "
      "'1999-01-02T03:09:05.000Z', 180, 300000, 'room3', 'lab', 'zr7 0.9', '', 'Петров', 'Иван', "
      "'', '', 'Ж', 1950, 10, 11, 3, 1, 0, 4, 'stored', NULL);"
      "INSERT INTO answers VALUES ('old-1', 1, 1, 500, 0);"
      "PRAGMA user_version = 1;");
  ProtocolDb db("");
  ASSERT_TRUE(db.Store(Sample(2)).Ok()) << DbFaultWord(db.LastFault());
  // The old answer of 500 ms must read as 500000 us and again as 500 ms. The old survey's station
  // comes from its host, room3, and its record number 4 stays. Ordering by rowid also shows that
  // it still precedes the new survey.
  EXPECT_EQ(Sqlite3("PRAGMA user_version; SELECT survey_id, host, station, status, "
                    "abandoned_item, surname, sex, birth_year, e, shown, register_record "
                    "FROM surveys ORDER BY rowid;"
                    "SELECT * FROM answer_times WHERE survey_id = 'old-1';"),
            std::to_string(kProtocolSchemaVersion) +
                "\nold-1|room3|room3|complete||Петров|Ж|1950|10|1|4\n" + Sample(2).Id +
                "|station-2|station-2|complete||Иванов|М|1965|11|0|2\nold-1|1|1|500000|500|0\n");
}

// An abandoned survey keeps the answers it has, the item it stopped at, no scores; its
// station name is its own.
TEST(ProtocolDb, AnAbandonedSurveyKeepsItsAnswersSoFarAndSaysWhere) {
  TempCwd dir;
  ProtocolDb db("");
  Protocol p = Sample(3);
  // Clearing items 5 to 57 leaves four answers, and the query below must return exactly four rows.
  // Their times follow from Sample(3): item 1 has 400 + 17 + 3 = 420 ms and item 4 has 471 ms.
  for (int n = 5; n <= kProtocolItems; ++n) p.Items[n] = {};
  p.Scores = {};
  p.AbandonedAt = 5;
  p.Station = "room3/pts/2";
  p.RegisterRecord = 0;
  p.RegisterStatus = "abandoned";
  ASSERT_TRUE(db.Store(p).Ok());
  EXPECT_EQ(Sqlite3("SELECT station, status, abandoned_item, e, n, l, register_record FROM surveys;"
                    "SELECT item, answer, ms FROM answer_times ORDER BY item;"),
            "room3/pts/2|abandoned|5|0|0|0|\n1|1|420\n2|1|437\n3|0|454\n4|1|471\n");
  std::vector<Protocol> back;
  ASSERT_EQ(LoadProtocols("zr7.db", back), DbFault::None);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].AbandonedAt, 5);
  EXPECT_EQ(back[0].Station, "room3/pts/2");
  // In a loaded Protocol an answer of 0 means not answered, while 0 in the answer column of the
  // database stands for answer 2. Item 5 has no row in answer_times, so it must come back as 0 and
  // not as 2.
  EXPECT_EQ(back[0].Items[4].Answer, 1);
  EXPECT_EQ(back[0].Items[5].Answer, 0);
}

TEST(ProtocolDb, UpdateChangesOnlyTheMarksOfThatSurvey) {
  TempCwd dir;
  ProtocolDb db("");
  Protocol a = Sample(1), b = Sample(2);
  ASSERT_TRUE(db.Store(a).Ok());
  ASSERT_TRUE(db.Store(b).Ok());
  b.Shown = true;
  ASSERT_TRUE(db.Update(b).Ok());
  b.Printed = true;
  b.Surname = "Другой";  // not a mark: stays as stored
  ASSERT_TRUE(db.Update(b).Ok());
  // Update finds the survey by its id, so the row of a stays at 0 and 0. The second update still
  // carries Shown from the first, which is why both marks of b read 1.
  EXPECT_EQ(Sqlite3("SELECT register_record, shown, printed, surname FROM surveys ORDER BY 1;"),
            "1|0|0|Иванов\n2|1|1|Иванов\n");
  // An update must not turn into an insert: an id that was not stored gives the fault Missing.
  Protocol never = Sample(3);
  SinkResult r = db.Update(never);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(db.LastFault(), DbFault::Missing);
}

TEST(ProtocolDb, ASecondStoreOfTheSameIdIsRefusedAndTheFirstKept) {
  TempCwd dir;
  ProtocolDb db("");
  Protocol p = Sample(4);
  ASSERT_TRUE(db.Store(p).Ok());
  // The second attempt differs in both the survey and an answer, so a partial overwrite of either
  // would show. The first store's item 1 holds (400 + 17 + 4) * 1000 + 7 = 421007 us.
  p.Surname = "Подмена";
  p.Items[1].Us = 1;
  SinkResult r = db.Store(p);
  // A duplicate counts as Refused, unlike a busy database, which gives Failed and can succeed when
  // the same store is repeated.
  EXPECT_EQ(r.What, SinkResult::Outcome::Refused);
  EXPECT_EQ(db.LastFault(), DbFault::Duplicate);
  EXPECT_EQ(Sqlite3("SELECT surname, (SELECT us FROM answer_times WHERE item = 1), "
                    "(SELECT count(*) FROM answer_times) FROM surveys;"),
            "Иванов|421007|57\n");
}

// Files that are not ours to write: each is refused and left byte for byte as it was.
struct ForeignCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  const char* name;
  const char* setup;  // sqlite3 script making zr7.db, or "" for raw bytes below
  // File content written as it stands, used when setup is empty.
  const char* bytes;
  DbFault fault;
};

// Needs no state of its own: it ties the cases below to the test body, which makes its own
// temporary directory.
class ForeignFileTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFileTest, IsRefusedAndLeftUntouched) {
  const ForeignCase& c = GetParam();
  TempCwd dir;
  if (*c.setup)
    Sqlite3(c.setup);
  else
    test::WriteFile("zr7.db", c.bytes);
  // Taken before the store runs, so the comparison below covers any change, header fields
  // included. The check for a leftover journal matters as well, because SQLite would look at such
  // a file on the next open.
  const std::string before = test::ReadFile("zr7.db");
  ProtocolDb db("");
  SinkResult r = db.Store(Sample(1));
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(db.LastFault(), c.fault) << DbFaultWord(db.LastFault());
  EXPECT_EQ(r.File, "zr7.db");
  EXPECT_FALSE(r.Reason.empty());
  EXPECT_EQ(test::ReadFile("zr7.db"), before);
  EXPECT_FALSE(test::FileExists("zr7.db-journal"));
}

// The three cases are told apart in different ways: the first is no SQLite file, the second has a
// schema version above the known one even though it holds a table called surveys, and the third is
// a valid database with another program's table and no version set.
INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFileTest,
    ::testing::Values(ForeignCase{"garbage", "",
                                  "this is not a database, just text long enough to be one.",
                                  DbFault::Damaged},
                      ForeignCase{"newer", "PRAGMA user_version = 99; CREATE TABLE surveys (x);",
                                  "", DbFault::Newer},
                      ForeignCase{"foreign",
                                  "CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('x');",
                                  "", DbFault::Foreign}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ProtocolDb, ADamagedPageIsReportedNotRepaired) {
  TempCwd dir;
  {
    // The inner scope closes this ProtocolDb before the file is overwritten from outside. Forty
    // surveys make the file longer than the range to be damaged, which the assertion on its size
    // confirms.
    ProtocolDb db("");
    for (int k = 1; k <= 40; ++k) ASSERT_TRUE(db.Store(Sample(k)).Ok());
  }
  // Scribble over the middle of the file, where the b-tree pages are.
  std::string bytes = test::ReadFile("zr7.db");
  ASSERT_GT(bytes.size(), 3 * 4096u);
  // The first 4096 bytes stay intact, SQLite header and schema version among them, so the file
  // still looks like a database of the right layout. The damage has to be noticed further in, and
  // the store must then leave the bytes alone.
  for (std::size_t i = 4096 + 8; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
  test::WriteFile("zr7.db", bytes);
  ProtocolDb db("");
  SinkResult r = db.Store(Sample(99));
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(db.LastFault(), DbFault::Damaged) << DbFaultWord(db.LastFault());
  EXPECT_EQ(test::ReadFile("zr7.db"), bytes);
}

TEST(ProtocolDb, NotARegularFileIsRefused) {
  TempCwd dir;
  ASSERT_EQ(mkdir("zr7.db", 0700), 0);
  ProtocolDb db("");
  EXPECT_FALSE(db.Store(Sample(1)).Ok());
  EXPECT_EQ(db.LastFault(), DbFault::Refused);

  // A second directory is entered because the name zr7.db is already taken by a directory in the
  // first.
  TempCwd other;
  // An ordinary open of a pipe with nobody at the other end waits for a peer, so the kind of file
  // has to be settled without such an open.
  ASSERT_EQ(mkfifo("zr7.db", 0600), 0);
  ProtocolDb fifo("");
  EXPECT_FALSE(fifo.Store(Sample(1)).Ok());  // and does not hang on the pipe
  EXPECT_EQ(fifo.LastFault(), DbFault::Refused);
}

TEST(ProtocolDb, AnOwnLinkToTheDatabaseIsFollowedADanglingOneIsNot) {
  TempCwd dir;
  ASSERT_EQ(mkdir("real", 0700), 0);
  ASSERT_EQ(symlink("real/zr7.db", "zr7.db"), 0);
  ProtocolDb db("");
  EXPECT_FALSE(db.Store(Sample(1)).Ok()) << "a link to nothing would create a file elsewhere";
  EXPECT_FALSE(test::FileExists("real/zr7.db"));
  // The constructor's argument is a prefix for the file name, so this creates real/zr7.db
  // directly. The link then has a target, and the db object refused above can store through it
  // without being made anew. The count of 2 proves that both surveys landed in one file.
  ASSERT_TRUE(ProtocolDb("real/").Store(Sample(1)).Ok());
  ASSERT_TRUE(db.Store(Sample(2)).Ok());
  EXPECT_EQ(Sqlite3("SELECT count(*) FROM surveys;"), "2\n");
}

TEST(ProtocolDb, ALinkOfAnotherUserIsNotFollowed) {
  TempCwd dir;
  ASSERT_EQ(mkdir("real", 0777), 0);
  ASSERT_TRUE(ProtocolDb("real/").Store(Sample(1)).Ok());
  ASSERT_EQ(symlink("real/zr7.db", "zr7.db"), 0);
  // Picks a user who is surely not the current one: 1 for root, 0 for anybody else. Without root
  // lchown is normally not permitted, and the test is skipped. lchown changes the link itself;
  // chown would change the owner of the target.
  const uid_t other = getuid() == 0 ? 1 : 0;
  if (lchown("zr7.db", other, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "giving the link to another user needs root";
  const std::string before = test::ReadFile("real/zr7.db");
  ProtocolDb db("");
  SinkResult r = db.Store(Sample(2));
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(db.LastFault(), DbFault::Refused);
  EXPECT_EQ(test::ReadFile("real/zr7.db"), before);
}

TEST(ProtocolDb, ABusyDatabaseFailsAfterTheWaitAndWorksOnceFree) {
  TempCwd dir;
  ProtocolDbOptions quick;
  // A short wait keeps the test quick, since the store below has to run into the full timeout.
  quick.busyTimeoutMs = 150;
  ProtocolDb db("", quick);
  ASSERT_TRUE(db.Store(Sample(1)).Ok());
  sql::Db peer;
  ASSERT_TRUE(peer.Open("zr7.db", SQLITE_OPEN_READWRITE).Ok());
  // An exclusive transaction on a second connection locks out readers and writers in rollback
  // journal mode, so the store cannot get in until the COMMIT below.
  ASSERT_TRUE(peer.Exec("BEGIN EXCLUSIVE").Ok());
  SinkResult r = db.Store(Sample(2));
  EXPECT_EQ(r.What, SinkResult::Outcome::Failed);
  EXPECT_EQ(db.LastFault(), DbFault::Busy);
  ASSERT_TRUE(peer.Exec("COMMIT").Ok());
  EXPECT_TRUE(db.Store(Sample(2)).Ok());
  // The same survey is stored again after the failure and must not be a duplicate. Two surveys
  // with 2 * 57 = 114 answers show that the failed attempt left nothing behind.
  EXPECT_EQ(Sqlite3("SELECT count(*) FROM surveys; SELECT count(*) FROM answer_times;"),
            "2\n114\n");
}

// A write or a sync fails at every point of one store in turn: the survey is all there or not
// there at all, the earlier ones are intact, the file passes the integrity check.
TEST(ProtocolDb, AFaultAtAnyWriteLeavesAllOrNothing) {
  const char* vfs = test::FaultVfs();
  ASSERT_NE(vfs, nullptr);
  struct Kind {
    // Chooses which counter the fault follows: syncs if true, writes if false.
    bool sync;
    // The SQLite result code a failing write returns. It is 0 and unused for syncs, where Arm is
    // called without a code.
    int code;
    DbFault fault;
  };
  for (Kind kind : {Kind{false, SQLITE_FULL, DbFault::Full},
                    Kind{false, SQLITE_IOERR_WRITE, DbFault::Io}, Kind{true, 0, DbFault::Io}}) {
    int failures = 0;
    // The fault moves one write or sync further in each round, and each round starts in a fresh
    // directory. The loop ends at the first store that succeeds; 40 is just an upper limit.
    for (int at = 1; at <= 40; ++at) {
      TempCwd dir;
      ProtocolDbOptions o;
      o.vfs = vfs;
      ProtocolDb db("", o);
      ASSERT_TRUE(db.Store(Sample(1)).Ok());
      ASSERT_TRUE(db.Store(Sample(2)).Ok());
      // Armed after two good stores, so the fault falls into the third one. It is disarmed
      // straight after, or it could strike the setup stores of the next round, which use the same
      // VFS.
      if (kind.sync)
        test::Arm(0, at);
      else
        test::Arm(at, 0, kind.code);
      SinkResult r = db.Store(Sample(3));
      test::Disarm();
      if (!r.Ok()) {
        ++failures;
        EXPECT_EQ(db.LastFault(), kind.fault) << "at " << at;
        EXPECT_EQ(r.File, "zr7.db");
      }
      // Each survey has 57 answers, so only 3 with 171 or 2 with 114 is whole. Any other pair
      // would mean a survey without some of its answers, or answers without their survey.
      std::string want = r.Ok() ? "ok\n3|171\n" : "ok\n2|114\n";
      EXPECT_EQ(
          Sqlite3("PRAGMA integrity_check; SELECT count(*), (SELECT count(*) FROM answer_times) "
                  "FROM surveys;"),
          want)
          << "fault at " << at << (kind.sync ? " (sync)" : " (write)");
      // Looks the first survey up by its record number and again by its id; both routes must lead
      // to the same 57 times.
      EXPECT_EQ(Sqlite3("SELECT group_concat(us) FROM answer_times WHERE survey_id IN "
                        "(SELECT survey_id FROM surveys WHERE register_record = 1);"),
                Sqlite3("SELECT group_concat(us) FROM answer_times WHERE survey_id = '" +
                        Sample(1).Id + "';"));
      if (r.Ok()) break;  // past the last write of the store
    }
    // Without this check the test would also pass if no fault took effect and the very first round
    // succeeded.
    EXPECT_GE(failures, 2) << "the fault never hit a store";
  }
}

// A new file is born with its first survey in one commit: no more syncs than any later survey
// costs. A fault anywhere in that store leaves a file not yet created (empty, which every
// reader takes so) or the survey complete, never a schema without its survey.
TEST(ProtocolDb, ANewFileTakesItsFirstSurveyInOneCommit) {
  const char* vfs = test::FaultVfs();
  ASSERT_NE(vfs, nullptr);
  ProtocolDbOptions o;
  o.vfs = vfs;
  // Counts the syncs of one complete store, with opening and closing the database included,
  // because a new ProtocolDb is made for each call.
  auto syncs = [&](const Protocol& p) {
    test::Arm(0, 1 << 20);  // counts, never fails
    EXPECT_TRUE(ProtocolDb("", o).Store(p).Ok());
    int n = test::Plan().syncs;
    test::Disarm();
    return n;
  };
  {
    TempCwd dir;
    // The first call creates the file and the second adds to it. A separate commit for the schema
    // would make the first number larger.
    int first = syncs(Sample(1)), second = syncs(Sample(2));
    EXPECT_GT(second, 0);
    EXPECT_EQ(first, second);
  }
  int failures = 0;
  // There is no early exit here: rounds in which the fault lies beyond the last write or sync
  // succeed, and must then load exactly one survey.
  for (int at = 1; at <= 12; ++at) {
    for (bool sync : {false, true}) {
      TempCwd dir;
      if (sync)
        test::Arm(0, at);
      else
        test::Arm(at, 0, SQLITE_IOERR_WRITE);
      SinkResult r = ProtocolDb("", o).Store(Sample(1));
      test::Disarm();
      failures += !r.Ok();
      std::vector<Protocol> back;
      ASSERT_EQ(LoadProtocols("zr7.db", back), DbFault::None) << at << (sync ? " sync" : "");
      ASSERT_EQ(back.size(), r.Ok() ? 1u : 0u) << at << (sync ? " sync" : "");
      if (!r.Ok()) {
        // An empty sqlite_master means that no table was left behind. Storing the same survey
        // again without a fault must then work as on a new file.
        EXPECT_EQ(Sqlite3("SELECT count(*) FROM sqlite_master;"), "0\n") << at;
        EXPECT_TRUE(ProtocolDb("", o).Store(Sample(1)).Ok()) << "the file is made afresh";
      }
    }
  }
  EXPECT_GE(failures, 4);
}

TEST(ProtocolDb, LoadReadsBackWhatWasStored) {
  TempCwd dir;
  ProtocolDb db("");
  Protocol a = Sample(5);
  ASSERT_TRUE(db.Store(a).Ok());
  std::vector<Protocol> got;
  ASSERT_EQ(LoadProtocols("zr7.db", got), DbFault::None);
  ASSERT_EQ(got.size(), 1u);
  const Protocol& b = got[0];
  EXPECT_EQ(b.Id, a.Id);
  EXPECT_EQ(b.StartedUtcMs, a.StartedUtcMs);
  EXPECT_EQ(b.EndedUtcMs, a.EndedUtcMs);
  EXPECT_EQ(b.Workplace, a.Workplace);
  EXPECT_EQ(b.RegisterRecord, 5);
  EXPECT_EQ(b.ItemSetName, a.ItemSetName);
  EXPECT_EQ(b.ItemSetSha256, a.ItemSetSha256);
  EXPECT_EQ(b.ItemSetTexts, a.ItemSetTexts);
  for (int n = 1; n <= kProtocolItems; ++n) {
    // Answers are translated on the way in and back again: item 3 has answer 2, is stored as 0 and
    // must return as 2. Comparing Us and Ms separately checks that the milliseconds derived on
    // loading match the original ones.
    EXPECT_EQ(b.Items[n].Answer, a.Items[n].Answer) << n;
    EXPECT_EQ(b.Items[n].Us, a.Items[n].Us) << n;
    EXPECT_EQ(b.Items[n].Ms, a.Items[n].Ms) << n;
    EXPECT_EQ(b.Items[n].Moves, a.Items[n].Moves) << n;
  }
  std::vector<Protocol> none;
  EXPECT_EQ(LoadProtocols("missing.db", none), DbFault::Refused);
  EXPECT_FALSE(test::FileExists("missing.db")) << "a reader never creates the file";
}

// zr7.db as stations made it before item sets were recorded: two surveys, one with answers.
constexpr const char* kVersionOne = R"(
PRAGMA journal_mode = DELETE;
CREATE TABLE surveys (
  survey_id TEXT PRIMARY KEY, started_utc TEXT NOT NULL, ended_utc TEXT NOT NULL,
  utc_offset_min INTEGER NOT NULL, duration_ms INTEGER NOT NULL, host TEXT NOT NULL,
  operator TEXT NOT NULL, version TEXT NOT NULL, output_dir TEXT NOT NULL,
  surname TEXT NOT NULL, first_name TEXT NOT NULL, patronymic TEXT NOT NULL,
  workplace TEXT NOT NULL, sex TEXT NOT NULL, birth_year INTEGER NOT NULL,
  e INTEGER NOT NULL, n INTEGER NOT NULL, l INTEGER NOT NULL,
  shown INTEGER NOT NULL DEFAULT 0 CHECK (shown IN (0, 1)),
  printed INTEGER NOT NULL DEFAULT 0 CHECK (printed IN (0, 1)),
  register_record INTEGER, register_status TEXT NOT NULL, sent_utc TEXT);
CREATE TABLE answers (
  survey_id TEXT NOT NULL REFERENCES surveys(survey_id),
  item INTEGER NOT NULL CHECK (item BETWEEN 1 AND 57),
  answer INTEGER NOT NULL CHECK (answer IN (0, 1)),
  ms INTEGER NOT NULL, moves INTEGER NOT NULL, PRIMARY KEY (survey_id, item));
CREATE INDEX surveys_unsent ON surveys(started_utc) WHERE sent_utc IS NULL;
INSERT INTO surveys VALUES ('0190a000-0000-7000-8000-000000000001', '2026-01-05T08:00:00.125Z',
  '2026-01-05T08:06:01.500Z', 180, 361375, 'st1', 'lab', 'zr7 1.0', 'out/', 'Ёлкин', 'Иван',
  'Ильич', 'НИИ ''Кварц''', 'М', 1971, 14, 9, 2, 1, 0, 7, 'stored', '2026-01-05T08:06:02.000Z');
INSERT INTO surveys VALUES ('0190a000-0000-7000-8000-000000000002', '2026-01-06T09:00:00.000Z',
  '2026-01-06T09:05:00.000Z', -60, 300000, 'st2', 'op', 'zr7 1.0', '', 'Юрьева', 'Анна', '',
  '', 'Ж', 1999, 3, 20, 8, 0, 1, NULL, 'locked', NULL);
WITH RECURSIVE i(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM i WHERE k < 57)
INSERT INTO answers SELECT '0190a000-0000-7000-8000-000000000001', k, k % 2, 900 + k, k % 3 FROM i;
PRAGMA user_version = 1;
)";

// Every value of the version-1 tables, quoted so NULL and text stay apart.
constexpr const char* kVersionOneDump =
    ".mode quote\n"
    "SELECT survey_id, started_utc, ended_utc, utc_offset_min, duration_ms, host, operator, "
    "version, output_dir, surname, first_name, patronymic, workplace, sex, birth_year, e, n, l, "
    "shown, printed, register_record, register_status, sent_utc FROM surveys "
    "WHERE survey_id LIKE '0190a000-%' ORDER BY survey_id;\n"
    "SELECT * FROM answers WHERE survey_id LIKE '0190a000-%' ORDER BY survey_id, item;\n";
// The same values from the current layout, its answers in microseconds through the view.
constexpr const char* kCompactDump =
    ".mode quote\n"
    "SELECT survey_id, started_utc, ended_utc, utc_offset_min, duration_ms, host, operator, "
    "version, output_dir, surname, first_name, patronymic, workplace, sex, birth_year, e, n, l, "
    "shown, printed, register_record, register_status, sent_utc FROM surveys "
    "WHERE survey_id LIKE '0190a000-%' ORDER BY survey_id;\n"
    "SELECT survey_id, item, answer, us / 1000, moves FROM answer_times "
    "WHERE survey_id LIKE '0190a000-%' ORDER BY survey_id, item;\n";

// What the file holds of the version-1 surveys, read the way its layout keeps them.
std::string VersionOneSurveys() {
  // The version in the file decides which dump fits. Both print the same columns in the same form,
  // so results from before and after the change of layout can be compared as text: 901 ms becomes
  // 901000 us, and us / 1000 prints 901 again. The id prefix in both filters leaves out surveys
  // added by the test.
  return Sqlite3(Sqlite3("PRAGMA user_version;") == "1\n" ? kVersionOneDump : kCompactDump);
}

// A file of the first schema is read as it is, never changed by a reader, and brought forward
// by the next write with every survey it held.
TEST(ProtocolDb, AFirstVersionFileIsReadAndBroughtForward) {
  TempCwd dir;
  Sqlite3(kVersionOne);
  std::vector<Protocol> read;
  ASSERT_EQ(LoadProtocols("zr7.db", read), DbFault::None);
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(Sqlite3("PRAGMA user_version;"), "1\n") << "a reader leaves the version alone";
  ASSERT_TRUE(ProtocolDb("").Store(Sample(2)).Ok());
  EXPECT_EQ(
      Sqlite3("PRAGMA user_version; SELECT count(*) FROM surveys WHERE send_refused IS NULL;"),
      std::to_string(kProtocolSchemaVersion) + "\n3\n");
  // The same vector is passed again and must hold 3 surveys, not 2 + 3 = 5: loading replaces what
  // it held.
  ASSERT_EQ(LoadProtocols("zr7.db", read), DbFault::None);
  EXPECT_EQ(read.size(), 3u);
}

// The first store of a later station brings a version-1 file forward in one transaction: a
// fault at any write leaves it as version 1 exactly, and once through, every stored value is
// kept and the earlier surveys read back as the texts of their time, with no hash.
TEST(ProtocolDb, AVersionOneDatabaseComesForwardKeepingEveryValue) {
  {
    // A reader (zr7 --check) takes the old file as it is and changes nothing.
    TempCwd dir;
    Sqlite3(kVersionOne);
    const std::string before = test::ReadFile("zr7.db");
    std::vector<Protocol> got;
    ASSERT_EQ(LoadProtocols("zr7.db", got), DbFault::None);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].Surname, "Юрьева");
    // The old tables have no column for the item set, so the reader supplies this name itself. The
    // unchanged bytes below show that it does so without writing to the file.
    EXPECT_EQ(got[1].ItemSetName, "zr7-ru-0");
    EXPECT_EQ(got[0].Items[1].Ms, 901);
    EXPECT_EQ(test::ReadFile("zr7.db"), before);
  }
  const char* vfs = test::FaultVfs();
  ASSERT_NE(vfs, nullptr);
  bool migrated = false;
  int failures = 0;
  // Bringing the file forward takes more writes than a plain store, hence the higher limit. The
  // loop stops at the first round in which the whole store succeeds.
  for (int at = 1; at <= 400 && !migrated; ++at) {
    TempCwd dir;
    Sqlite3(kVersionOne);
    const std::string before = Sqlite3(kVersionOneDump);
    // Makes sure that the dump really holds the old values; otherwise two empty or failed dumps
    // would compare as equal further down.
    ASSERT_NE(before.find("'Ёлкин'"), std::string::npos) << before;
    ProtocolDbOptions o;
    o.vfs = vfs;
    test::Arm(at, 0, SQLITE_IOERR_WRITE);
    SinkResult r = ProtocolDb("", o).Store(Sample(3));
    test::Disarm();
    // Checked whether or not the store succeeded: the old values must be the same in either
    // layout.
    EXPECT_EQ(VersionOneSurveys(), before) << "fault at " << at;
    if (!r.Ok()) {
      // The migration is a step of its own: undone whole, or done whole before the survey.
      const std::string state = Sqlite3("PRAGMA integrity_check; PRAGMA user_version;");
      // Two states are allowed after a failure. Either the file is still version 1, or it has the
      // current version with just the two old surveys, filled in with item set, station and
      // status, and without Sample(3). Only the first kind counts as a fault that hit the
      // migration.
      if (state == "ok\n1\n")
        ++failures;
      else
        EXPECT_EQ(state + Sqlite3("SELECT group_concat(item_set), group_concat(station), "
                                  "group_concat(status) FROM surveys;"),
                  "ok\n" + std::to_string(kProtocolSchemaVersion) +
                      "\nzr7-ru-0,zr7-ru-0|st1,st2|complete,complete\n")
            << "fault at " << at;
      continue;
    }
    migrated = true;
    EXPECT_EQ(Sqlite3("PRAGMA user_version;"), std::to_string(kProtocolSchemaVersion) + "\n");
    // quote() keeps a missing hash, printed as NULL, apart from an empty text. The old surveys
    // have none, while the new one brings its own.
    EXPECT_EQ(
        Sqlite3("SELECT surname, item_set, quote(item_set_sha256) FROM surveys "
                "ORDER BY rowid;"),
        "Ёлкин|zr7-ru-0|NULL\nЮрьева|zr7-ru-0|NULL\nИванов|lab-1|'" + std::string(64, 'a') + "'\n");
    // Only the set of the new survey gets a row, as no texts are known for the old ones. The
    // output ends in two newlines: one belongs to the texts, the other ends the row.
    EXPECT_EQ(Sqlite3("SELECT name, texts FROM item_sets;"), "lab-1|          Вопрос 1?\n\n");
    std::vector<Protocol> got;
    ASSERT_EQ(LoadProtocols("zr7.db", got), DbFault::None);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Surname, "Ёлкин");
    EXPECT_EQ(got[0].Workplace, "НИИ 'Кварц'");
    EXPECT_EQ(got[0].ItemSetName, "zr7-ru-0");
    // A NULL hash is loaded as an empty string.
    EXPECT_EQ(got[0].ItemSetSha256, "");
    EXPECT_EQ(got[0].Items[57].Ms, 957);
    EXPECT_EQ(got[1].RegisterStatus, "locked");
    EXPECT_EQ(got[1].Station, "st2");  // named by its host
    EXPECT_EQ(got[1].AbandonedAt, 0);
    EXPECT_EQ(got[2].ItemSetTexts, "          Вопрос 1?\n");
  }
  EXPECT_TRUE(migrated);
  // Shows that faults did interrupt the migration itself and not merely the store that follows it.
  EXPECT_GE(failures, 2) << "the fault never hit the migration";
}

}  // namespace
