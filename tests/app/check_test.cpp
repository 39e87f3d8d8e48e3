// zr7 --check, the built program, on folders where register and database agree or not.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "dbf/record.hpp"
#include "protocol/uuid.hpp"
#include "store/protocol_db.hpp"
#include "tests/support/machine.hpp"
#include "tests/support/station.hpp"

namespace {

// Builds a finished all-yes survey that depends on k alone, so a test can call Survey(2) again
// later and get the same Id. k enters the Id's timestamp and its last random byte, which keeps the
// surveys apart. The scores 15, 24 and 3 are what the key gives for 57 yes answers.
Protocol Survey(int k) {
  Protocol p;
  std::array<uint8_t, 10> rnd{};
  rnd[9] = static_cast<uint8_t>(k);
  p.Id = FormatUuidV7(1766400000000 + k, rnd);
  p.StartedUtcMs = p.EndedUtcMs = 1766400000000 + k * 60000;
  p.Host = "h";
  p.Operator = "o";
  p.Version = "v";
  p.Surname = "Фамилия" + std::to_string(k);
  p.FirstName = "Имя";
  p.Sex = "Ж";
  p.BirthYear = 1970 + k;
  for (int n = 1; n <= kProtocolItems; ++n) p.Items[n].Answer = 1;
  p.Scores = {15, 24, 3};
  return p;
}

class Check : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshMachine(); }
  // Both stores, as the station writes them.
  void Both(int k) {
    ProtocolDb db(cwd.path());
    Protocol p = Survey(k);
    p.OutputDir = cwd.path();
    SinkResult inner;
    // inner receives the database's own result, so both stores are asserted. A failed ASSERT
    // leaves only this helper, not the calling test.
    ASSERT_TRUE(WriteResultRecord(p, &db, &inner));
    ASSERT_TRUE(inner.Ok()) << inner.Reason;
  }
  // Gives the exit code, with stderr merged into out; a run ended by a signal gives -1, which no
  // test expects. The tests below expect 0 for no problems, 1 for problems and 2 for a damaged
  // database.
  int Run(std::string& out) {
    int status = 0;
    out = test::RunCommand(std::string(ZR7_BINARY_DIR) + "/zr7 --check '" + cwd.path() + "' 2>&1",
                           status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The statement passes through the shell in double quotes, so it may hold single quotes but no
  // bare double quotes, dollar signs or backquotes.
  void Sql(const std::string& sql) {
    int status = 0;
    std::string out =
        test::RunCommand("sqlite3 '" + cwd.path() + "zr7.db' \"" + sql + "\" 2>&1", status);
    ASSERT_EQ(status, 0) << out;
  }
  test::TempCwd cwd;
};

TEST_F(Check, AgreeingFolderPasses) {
  Both(1);
  Both(2);
  std::string out;
  EXPECT_EQ(Run(out), 0) << out;
  EXPECT_EQ(
      out,
      "2 register records, 2 protocols (0 refused by the register, 0 abandoned), 0 problems\n");
}

TEST_F(Check, ASurveyInOnlyOneOfThemIsNamed) {
  Both(1);
  // A station stopped after the register's append, before the database's.
  Protocol onlyReg = Survey(2);
  onlyReg.OutputDir = cwd.path();
  ASSERT_TRUE(WriteResultRecord(onlyReg));
  // And a protocol naming a record the register never got.
  Protocol onlyDb = Survey(3);
  // The register ends at record 2, so the claimed record 3 lies past its end. Store writes to the
  // database alone.
  onlyDb.RegisterRecord = 3;
  onlyDb.RegisterStatus = "stored";
  ASSERT_TRUE(ProtocolDb(cwd.path()).Store(onlyDb).Ok());
  std::string out;
  EXPECT_EQ(Run(out), 1) << out;
  EXPECT_NE(out.find("survey " + onlyDb.Id), std::string::npos) << out;
  EXPECT_NE(out.find("the register has no record 3"), std::string::npos) << out;
  EXPECT_NE(out.find("register record 2 (Фамилия2) is in the register only"), std::string::npos)
      << out;
  EXPECT_NE(out.find("2 problems"), std::string::npos) << out;
}

TEST_F(Check, AProtocolThatDiffersFromItsRecordIsNamed) {
  Both(1);
  // Only one survey is stored, so no WHERE is needed. The register keeps E 15 and the old surname,
  // and the report must show both values of each changed field.
  Sql("UPDATE surveys SET e = 7, surname = 'Другая'");
  std::string out;
  EXPECT_EQ(Run(out), 1) << out;
  EXPECT_NE(out.find("differs from register record 1: surname: database 'Другая', register "
                     "'Фамилия1', E: database '7', register '15'\n  what to do: "),
            std::string::npos)
      << out;
}

// Each kind of difference says once what to do about it; an abandoned survey is a note.
TEST_F(Check, EachKindOfDifferenceSaysWhatToDoAndAnAbandonedSurveyIsANote) {
  Both(1);
  Protocol onlyReg = Survey(2);
  onlyReg.OutputDir = cwd.path();
  ASSERT_TRUE(WriteResultRecord(onlyReg));
  Protocol onlyReg2 = Survey(3);
  onlyReg2.OutputDir = cwd.path();
  ASSERT_TRUE(WriteResultRecord(onlyReg2));
  Protocol onlyDb = Survey(4);
  onlyDb.RegisterRecord = 9;
  ASSERT_TRUE(ProtocolDb(cwd.path()).Store(onlyDb).Ok());
  Protocol gone = Survey(5);
  // An abandoned survey with record 0 claims no place in the register, so it adds a note and
  // leaves the problem count alone.
  gone.AbandonedAt = 12;
  gone.RegisterRecord = 0;
  gone.RegisterStatus = "abandoned";
  ASSERT_TRUE(ProtocolDb(cwd.path()).Store(gone).Ok());
  std::string out;
  EXPECT_EQ(Run(out), 1) << out;
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  // Surveys 2 and 3 are in the register only, and survey 4 names record 9 of a register with
  // three: three problems of two kinds, hence two pieces of advice.
  EXPECT_EQ(count("what to do: "), 2u) << out;  // one per kind, not one per survey
  EXPECT_NE(out.find("register only: no protocol in the database\n  what to do: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("the register has no record 9\n  what to do: "), std::string::npos) << out;
  EXPECT_NE(out.find("was abandoned at item 12; only the database keeps it"), std::string::npos)
      << out;
  EXPECT_NE(out.find("(0 refused by the register, 1 abandoned), 3 problems"), std::string::npos)
      << out;
}

TEST_F(Check, ASurveyTheRegisterRefusedIsANoteNotAProblem) {
  Both(1);
  Protocol refused = Survey(2);
  refused.RegisterStatus = "full";
  ASSERT_TRUE(ProtocolDb(cwd.path()).Store(refused).Ok());
  std::string out;
  EXPECT_EQ(Run(out), 0) << out;
  EXPECT_NE(out.find("is not in the register: full"), std::string::npos) << out;
}

// Rows changed outside the station are named, never shown as what they are not (a start that
// is not a time read as 1970, a lost answer as a survey like any other).
TEST_F(Check, ARowNoStationWritesIsAProblemNamedForWhatItHolds) {
  Both(1);
  Both(2);
  Both(3);
  const std::string id2 = Survey(2).Id, id3 = Survey(3).Id;
  // 30 February has the shape of a time but is no date, so checking the digits alone would not
  // catch it.
  Sql("UPDATE surveys SET started_utc = '2025-02-30T10:00:00.000Z' WHERE survey_id = '" + id2 +
      "'");
  // The answers table is reached by survey_key, so the id is looked up in surveys first. Emptying
  // the three columns of item 5 leaves 56 of 57 answers readable.
  Sql("UPDATE answers SET a5 = NULL, u5 = NULL, m5 = NULL WHERE survey_key = (SELECT survey_key "
      "FROM surveys WHERE survey_id = '" +
      id3 + "')");
  std::string out;
  EXPECT_EQ(Run(out), 1) << out;
  EXPECT_NE(out.find("survey " + id2 +
                     " (start unreadable): zr7.db holds what no station writes: start or end "
                     "is not a time\n  what to do: "),
            std::string::npos)
      << out;
  // This problem is of the same kind as the one before, so its line ends without repeating the
  // advice.
  EXPECT_NE(out.find("survey " + id3 + " (" + UtcText(Survey(3).StartedUtcMs) +
                     "): zr7.db holds what no station writes: 56 of 57 answers readable\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("1970"), std::string::npos) << out;
  EXPECT_NE(out.find(", 2 problems"), std::string::npos) << out;
}

TEST_F(Check, ADamagedDatabaseIsReportedAndLeftAlone) {
  Both(1);
  std::string bytes = test::ReadFile(cwd.path() + "zr7.db");
  // The first 4112 bytes stay whole, so the SQLite header still marks the file as a database; the
  // damage lies in what follows.
  for (std::size_t i = 4096 + 16; i < bytes.size(); ++i) bytes[i] = '\x5a';
  test::WriteFile(cwd.path() + "zr7.db", bytes);
  std::string out;
  EXPECT_EQ(Run(out), 2) << out;
  EXPECT_NE(out.find("damaged"), std::string::npos) << out;
  EXPECT_EQ(test::ReadFile(cwd.path() + "zr7.db"), bytes);
}

// A station killed while it first created zr7.db leaves an empty file (and maybe a journal):
// not yet a database, so the survey the register got is named as in the register only.
TEST_F(Check, AnEmptyDatabaseLeftByAKillIsNotYetCreated) {
  enum Left { EmptyFile, ZeroJournal, KilledCreation };
  for (Left left : {EmptyFile, ZeroJournal, KilledCreation}) {
    SCOPED_TRACE(left);
    // Each pass starts from nothing, so the survey is record 1 again and no journal of an earlier
    // pass is left.
    std::filesystem::remove(cwd.path() + "Zr7.dbf");
    std::filesystem::remove(cwd.path() + "zr7.db");
    std::filesystem::remove(cwd.path() + "zr7.db-journal");
    Protocol onlyReg = Survey(1);
    onlyReg.OutputDir = cwd.path();
    ASSERT_TRUE(WriteResultRecord(onlyReg));
    test::WriteFile(cwd.path() + "zr7.db", "");
    // A zeroed header is not a valid journal header, so SQLite has nothing to roll back from it.
    if (left == ZeroJournal) test::WriteFile(cwd.path() + "zr7.db-journal", std::string(512, '\0'));
    // The child leaves a real interrupted creation: 3000 rows of 200 random bytes, about 600 KB,
    // overflow the one-page cache, so pages reach zr7.db before any commit. _exit skips
    // destructors, so the child does not remove the test folder the parent still uses.
    if (left == KilledCreation) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        sqlite3* db = nullptr;
        sqlite3_open((cwd.path() + "zr7.db").c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1; BEGIN;"
                     "CREATE TABLE surveys (x); WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL "
                     "SELECT i + 1 FROM k WHERE i < 3000) INSERT INTO surveys SELECT "
                     "randomblob(200) FROM k;",
                     nullptr, nullptr, nullptr);
        _exit(0);  // no commit: the journal stays
      }
      int status = 0;
      // Once the child has ended, its locks are gone and its files no longer change.
      waitpid(pid, &status, 0);
    }
    std::string out;
    EXPECT_EQ(Run(out), 1) << out;
    EXPECT_EQ(out.find("foreign"), std::string::npos) << out;
    EXPECT_NE(out.find("register record 1 (Фамилия1) is in the register only"), std::string::npos)
        << out;
  }
}

// Health data every user may read is worth a warning; the check still judges the contents.
TEST_F(Check, AStationFileOthersCanReadIsWarnedAbout) {
  Both(1);
  // The read bit for others decides: 0660 lets the group read without a warning, while 0604 warns.
  struct Case {
    std::string File;
    mode_t Mode;
    bool Warned;
  } cases[] = {{"Zr7.dbf", 0600, false},
               {"zr7.db", 0660, false},
               {"Zr7.dbf", 0644, true},
               {"zr7.db", 0604, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File + " " + std::to_string(c.Mode));
    // Both files go back to 0600 first, so a warning can come only from the file of this case.
    for (const char* f : {"Zr7.dbf", "zr7.db"}) chmod((cwd.path() + f).c_str(), 0600);
    ASSERT_EQ(chmod((cwd.path() + c.File).c_str(), c.Mode), 0);
    std::string out;
    EXPECT_EQ(Run(out), 0) << out;
    std::string warning = "warning: " + cwd.path() + c.File + " can be read by every user";
    EXPECT_EQ(out.find(warning) != std::string::npos, c.Warned) << out;
  }
}

// Made under the usual umask 022, the register and the database are their owner's only.
TEST_F(Check, TheStationsFilesAreBornPrivate) {
  // Umask 022 would turn a plain 0666 creation into 0644, so 0600 shows that the mode is narrowed
  // by the program. The umask belongs to the whole process and is put back for later tests.
  mode_t old = umask(022);
  Both(1);
  umask(old);
  for (const char* f : {"Zr7.dbf", "zr7.db"}) {
    struct stat st {};
    ASSERT_EQ(stat((cwd.path() + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

}  // namespace
