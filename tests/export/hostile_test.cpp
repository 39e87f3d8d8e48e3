// The export under unlucky and hostile conditions: a full disk, a file-size limit, signals,
// outputs named like the station's files, sources that cannot be read, pipes in place of
// files, crafted texts, a reader holding the sources, and other users of the machine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/e2e/e2e_support.hpp"
#include "tests/export/export_fixture.hpp"
#include "tests/export/readers.hpp"

extern char** environ;

namespace exptest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void Sql(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  sqlite3_free(err);
  sqlite3_close(h);
}

// Surveys whose response times differ, so that no format packs them small.
std::vector<Stored> ManySurveys(int n) {
  std::vector<Stored> v;
  for (int k = 1; k <= n; ++k) {
    Stored s = MakeSurvey(SurveyId(k));
    for (int i = 0; i < 57; ++i) s.Ms[i] = 1000 + (k * 7919 + i * 104729) % 900000;
    v.push_back(s);
  }
  return v;
}

class HostileTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    ::umask(022);
    folder_ = Dir("st");
    MakeDb(folder_ + "zr7.db",
           {MakeSurvey(SurveyId(1), Person{"Первый"}), MakeSurvey(SurveyId(2), Person{"Второй"})});
  }
  void TearDown() override {
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    ExportTest::TearDown();
  }
  // A small file system of its own; false when this machine does not allow one.
  bool SmallDisk(const std::string& dir, const char* size) {
    std::string opt = std::string("size=") + size;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opt.c_str()) != 0) return false;
    mounted_ = dir;
    return true;
  }
  std::string folder_, mounted_;
};

// A full disk or a file-size limit in the middle of any format: exit 2 with the reason, the
// earlier file as it was, and no temporary file beside it.
TEST_F(HostileTest, AFailedWriteKeepsTheEarlierFileAndLeavesNothing) {
  std::string big = Dir("big");
  MakeDb(big + "zr7.db", ManySurveys(3000));
  std::string disk = Dir("disk"), limited = Dir("limited");
  // The full disk needs a tmpfs of its own (root); the size limit runs anywhere.
  const bool haveDisk = SmallDisk(disk, "32k");
  struct Case {
    std::string Dir, Ext, Told;
    bool Limit;
  } cases[] = {
      {disk, "csv", "No space left", false},    {disk, "xlsx", "", false},
      {disk, "sav", "No space left", false},    {disk, "dta", "No space left", false},
      {limited, "csv", "File too large", true}, {limited, "xlsx", "", true},
      {limited, "sav", "File too large", true}, {limited, "dta", "File too large", true},
  };
  for (const Case& c : cases) {
    if (!c.Limit && !haveDisk) continue;
    SCOPED_TRACE(c.Ext + (c.Limit ? " under a size limit" : " on a full disk"));
    std::string out = c.Dir + "out." + c.Ext;
    WriteFile(out, "earlier export");
    std::vector<std::string> argv = {std::string(ZR7_BINARY_DIR) + "/zr7-export", big, "-o", out};
    if (c.Limit) argv.insert(argv.begin(), {"/usr/bin/prlimit", "--fsize=16384", "--"});
    Ran r = Spawn(argv);
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(c.Told), std::string::npos) << r.Err;
    EXPECT_TRUE(ReadFile(out) == "earlier export") << "the earlier file was replaced";
    EXPECT_EQ(Names(c.Dir), std::vector<std::string>{"out." + c.Ext}) << "a temporary file is left";
    fs::remove(out);
  }
}

// Interrupted while it writes (standard error is a pipe nobody reads, so the export waits in
// the middle of its second pass): the temporary file goes with the program.
TEST_F(HostileTest, ASignalLeavesNoTemporaryFile) {
  std::string big = Dir("noanswers");
  MakeDb(big + "zr7.db", ManySurveys(3000));
  Sql(big + "zr7.db", "DELETE FROM answers");  // one line on standard error per survey written
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::string outDir = Dir("out" + std::to_string(sig));
    WriteFile(outDir + "out.csv", "earlier export");
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, outDir.c_str(), IN_CREATE), 0);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::string prog = std::string(ZR7_BINARY_DIR) + "/zr7-export", o = outDir + "out.csv";
    char* argv[] = {prog.data(), big.data(), const_cast<char*>("-o"), o.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(err[1]);
    char ev[4096];
    ASSERT_GT(::read(watch, ev, sizeof ev), 0);  // the temporary file is there
    ::close(watch);
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(Names(outDir), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(ReadFile(outDir + "out.csv"), "earlier export");
  }
}

// Another program's file, or the station's own, is never an output: any letter case, any link.
TEST_F(HostileTest, OutputsNamedLikeStationFilesAreRefused) {
  MakeRegister(folder_, {{Person{"Третий"}}});
  std::string elsewhere = Dir("elsewhere");
  fs::create_symlink(folder_ + "Zr7.dbf", elsewhere + "report.csv");
  fs::create_symlink(folder_ + "zr7.db", elsewhere + "copy.xlsx");
  const std::string cases[] = {
      elsewhere + "Zr7.dbf",        elsewhere + "ZR7.DBF", elsewhere + "zr7.dat",
      elsewhere + "ZR7.Dat",        elsewhere + "zr7.db",  elsewhere + "ZR7.DB",
      elsewhere + "zr7.db-journal", elsewhere + "Zr7.INT", elsewhere + "report.csv",
      elsewhere + "copy.xlsx",      folder_ + "ZR7.DBF",
  };
  std::string reg = ReadFile(folder_ + "Zr7.dbf"), db = ReadFile(folder_ + "zr7.db");
  for (const std::string& out : cases) {
    SCOPED_TRACE(out);
    Ran r = Export({folder_, "--format", "csv", "-o", out});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("a file the station keeps"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(Names(elsewhere), (std::vector<std::string>{"copy.xlsx", "report.csv"}));
  EXPECT_TRUE(fs::is_symlink(elsewhere + "report.csv"));
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"Zr7.dbf", "zr7.db"}));
  EXPECT_EQ(ReadFile(folder_ + "Zr7.dbf"), reg);
  EXPECT_EQ(ReadFile(folder_ + "zr7.db"), db);
}

// A source that cannot be read stops the export before anything is written; asked to skip,
// the export writes the rest, names what it skipped, and exits 1.
TEST_F(HostileTest, UnreadableSourcesStopTheExportUnlessSkipped) {
  std::string junk = Dir("junk"), newer = Dir("newer"), empty = Dir("empty");
  WriteFile(junk + "zr7.db", std::string("SQLite format 3") + '\0' + std::string(4000, 'x'));
  MakeDb(newer + "zr7.db", {MakeSurvey(SurveyId(9))});
  Sql(newer + "zr7.db", "PRAGMA user_version = 99");
  struct Case {
    std::string Name;
    std::vector<std::string> Sources;
    std::string Told;
    int Rows;  // with --skip-unreadable
  } cases[] = {
      {"a typo", {Path("stt")}, "no such file", 0},
      {"one missing", {folder_, Path("missing")}, "no such file", 2},
      {"junk", {folder_, junk}, "not a database", 2},
      {"newer", {folder_, newer}, "made by a newer station (schema version 99", 2},
      {"empty folder", {folder_, empty}, "no zr7.db or Zr7.dbf", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string out = Path("out.xlsx");
    WriteFile(out, "earlier export");
    std::vector<std::string> args = c.Sources;
    args.insert(args.end(), {"-o", out});
    Ran r = Export(args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find(c.Told), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("not written"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(out), "earlier export");
    args.push_back("--skip-unreadable");
    r = Export(args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Err.find("skipped, cannot be read: " + c.Sources.back()), std::string::npos)
        << r.Err;
    ReadBack(kOpenpyxl, out, Expect{c.Rows, {}}, {"Опросы"});
  }
}

// Opens the write end of a FIFO again and again, so that a reader that opened it anyway sees
// its end and cannot hang the test; Stop releases it.
class FifoGuard {
 public:
  explicit FifoGuard(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~FifoGuard() {
    stop_ = true;
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // wakes the open
    thread_.join();
    if (fd >= 0) ::close(fd);
  }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(HostileTest, PipesInPlaceOfSourcesAreRefusedAtOnce) {
  struct Case {
    std::string Name, Fifo;
    std::vector<std::string> Command;
    std::string Told;
  };
  std::string a = Dir("a"), b = Dir("b"), c = Dir("c");
  std::string exporter = std::string(ZR7_BINARY_DIR) + "/zr7-export";
  std::string station = std::string(ZR7_BINARY_DIR) + "/zr7";
  const Case cases[] = {
      {"zr7.db in a folder", a + "zr7.db", {exporter, a, "-o", Path("o.csv")}, "not a regular"},
      {"zr7.db named",
       a + "zr7.db",
       {exporter, a + "zr7.db", "-o", Path("o.csv")},
       "not a regular"},
      {"Zr7.dbf in a folder", b + "Zr7.dbf", {exporter, b, "-o", Path("o.csv")}, "not a regular"},
      {"key file",
       c + "key",
       {exporter, folder_, "--pseudonymise", c + "key", "-o", Path("o.csv")},
       "not a regular"},
      {"check: zr7.db", a + "zr7.db", {station, "--check", a}, "not a regular"},
      {"check: Zr7.dbf", b + "Zr7.dbf", {station, "--check", b}, "not a regular"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    if (!fs::exists(k.Fifo)) {
      ASSERT_EQ(::mkfifo(k.Fifo.c_str(), 0600), 0);
    }
    Ran r;
    {
      FifoGuard guard(k.Fifo);
      r = Spawn(k.Command);
    }
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(k.Told), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(Path("o.csv")));
  }
}

// A surname of 40 000 letters and one with bytes that are not UTF-8: every format takes them,
// mended or cut to what it holds, each named once; the other surveys come out as usual.
TEST_F(HostileTest, CraftedTextsAreMendedCutAndNamedOnce) {
  std::string crafted = Dir("crafted");
  std::string longName;
  for (int i = 0; i < 40000; ++i) longName += "Щ";
  MakeDb(crafted + "zr7.db",
         {MakeSurvey(SurveyId(1), Person{"Обычный"}), MakeSurvey(SurveyId(2), Person{longName}),
          MakeSurvey(SurveyId(3), Person{"\xff\xfeИван\xd0"})});
  // A NUL inside a name, which the formats that end texts there would cut.
  Sql(crafted + "zr7.db",
      "UPDATE surveys SET first_name = 'Пё' || char(0) || 'тр' WHERE survey_id = '" + SurveyId(3) +
          "'");
  const std::string mended = "\xEF\xBF\xBD\xEF\xBF\xBDИван\xEF\xBF\xBD";
  auto cut = [&](int bytes) { return longName.substr(0, bytes / 2 * 2); };
  const std::string marked = "Пё\xE2\x90\x80тр";
  struct Case {
    std::string Ext;
    const char* Reader;
    std::vector<std::string> Extra;
    std::string Long, FirstName;
  } cases[] = {
      {"csv", kCsvModule, {";", "bom"}, longName, std::string("Пё\0тр", 9)},
      {"xlsx", kOpenpyxl, {"Опросы"}, cut(32767), marked},
      {"sav", kPspp, {dir_}, cut(8192), marked},
      {"dta", kStata, {}, cut(2045), marked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ext);
    std::string out = Path("out." + c.Ext);
    Ran r = Export({crafted, "-o", out});
    EXPECT_EQ(r.Status, 1) << r.Err;
    // CSV holds any length: there only the bad bytes are told.
    for (int k : c.Ext == "csv" ? std::vector<int>{3} : std::vector<int>{2, 3}) {
      std::size_t at = r.Err.find("survey " + SurveyId(k));
      EXPECT_NE(at, std::string::npos) << r.Err;
      EXPECT_EQ(r.Err.find("survey " + SurveyId(k), at + 1), std::string::npos) << "told once";
    }
    EXPECT_NE(r.Err.find("not UTF-8"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("cut to") != std::string::npos, c.Ext != "csv") << r.Err;
    ReadBack(c.Reader, out,
             Expect{3,
                    {{0, "surname", "Обычный"},
                     {1, "surname", c.Long},
                     {2, "surname", mended},
                     {2, "first_name", c.FirstName}}},
             c.Extra);
  }
}

// Someone holding the station's files and a pseudonymised export joins every column they
// share: codes, the day, sex and birth year. No survey of the export is found in the sources
// alone, and each day, sex and year points to two people at least.
TEST_F(HostileTest, APseudonymisedExportJoinsBackToNoOne) {
  std::string st = Dir("pair");
  std::vector<Stored> v;
  const char* names[] = {"Андреев", "Борисов", "Васильева", "Григорьева"};
  for (int k = 0; k < 4; ++k) {
    Person p{names[k], "Имя", "Отчество", "Цех", k < 2, k < 2 ? 1970 : 1975};
    Stored s = MakeSurvey(SurveyId(10 + k), p);
    s.Started = k % 2 ? "2026-03-02T07:00:00.000Z" : "2026-03-02T12:30:00.000Z";
    s.RegisterRecord = k + 1;
    v.push_back(s);
  }
  MakeDb(st + "zr7.db", v);
  std::vector<Registered> reg;
  for (const Stored& s : v) reg.push_back({s.Who});
  MakeRegister(st, reg);
  std::string key = Path("key");
  WriteFile(key, "a key of thirty-two bytes, here.");
  ::chmod(key.c_str(), 0600);
  std::string out = Path("pseudo.csv");
  Ran r = Export({st, "--pseudonymise", key, "--csv-plain", "-o", out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Ran join = Python(R"(
import sys, csv, sqlite3, dbfread
rows = list(csv.DictReader(open(sys.argv[1], encoding='utf-8', newline='')))
db = sqlite3.connect(sys.argv[2])
db.row_factory = sqlite3.Row
src = [dict(r) for r in db.execute('SELECT * FROM surveys')]
reg = [dict(r) for r in dbfread.DBF(sys.argv[3], encoding='cp866')]
values = set()
for r in src + reg:
    for v in r.values():
        values.add(str(v).strip())
# The measures and the marks, and what every survey of an institution shares: the item texts'
# set and the program's version.
measured = {'E', 'N', 'L', 'E_level', 'N_level', 'L_level', 'temperament', 'duration_s',
            'lie_high', 'too_fast', 'long_run', 'all_same', 'retest', 'item_set',
            'item_set_sha256', 'version', 'shown', 'printed', 'moves'}
bad = []
assert len(rows) == 4, rows
for row in rows:
    for col, v in row.items():
        if col in measured or col[0] in 'atm' and col[1:].isdigit() or col in ('sex', 'birth_year', 'date'):
            continue
        if v in values:
            bad.append('%s = %r is in the sources' % (col, v))
    sex = 'М' if row['sex'] == 'М' else 'Ж'
    same = [s for s in src if s['birth_year'] == int(row['birth_year']) and s['sex'] == sex
            and s['started_utc'][:10] == row['date']]
    if len(same) < 2:
        bad.append('%s: %d source rows share day, sex and year' % (row['person'], len(same)))
print('\n'.join(bad))
)",
                    {out, st + "zr7.db", st + "Zr7.dbf"});
  EXPECT_EQ(join.Out, "\n") << join.Out;
}

// Health data is its owner's only under the usual umask 022; a shared folder gives it to the
// group; a replaced file keeps its mode; another user of the machine reads nothing.
TEST_F(HostileTest, ExportsArePrivateUnlessTheFolderIsShared) {
  std::string shared = Dir("shared");
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  std::string kept = Path("kept.csv");
  WriteFile(kept, "earlier");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  struct Case {
    std::string Out;
    bool SharedEnv;
    mode_t Want;
  } cases[] = {
      {Path("private.csv"), false, 0600}, {Path("private.xlsx"), false, 0600},
      {Path("private.sav"), false, 0600}, {shared + "group.csv", false, 0660},
      {Path("env.dta"), true, 0660},      {kept, false, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Out);
    if (c.SharedEnv) ::setenv("ZR7_SHARED_GROUP", "1", 1);
    Ran r = Export({folder_, "-o", c.Out});
    ::unsetenv("ZR7_SHARED_GROUP");
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Mode(c.Out), c.Want);
  }
  // Nobody else: not even the folder's owner's group members who are not in it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  Ran other = Spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                     "/bin/cat", Path("private.csv")});
  EXPECT_NE(other.Status, 0);
  EXPECT_NE(other.Err.find("Permission denied"), std::string::npos) << other.Err;
}

// Stored names with terminal controls: on a terminal they show as escapes; to a pipe the CSV
// keeps every byte.
TEST_F(HostileTest, ControlCodesReachATerminalOnlyAsEscapes) {
  std::string evil = Dir("evil");
  Stored s0 = MakeSurvey(SurveyId(1), Person{"Зло\x1b]2;pwned\x07\x1b[31m"});
  s0.RegisterRecord = 1;  // which no register holds: the check names the survey
  MakeDb(evil + "zr7.db", {s0});
  Ran pipe = Export({evil, "-o", "-"});
  ASSERT_EQ(pipe.Status, 0) << pipe.Err;
  EXPECT_NE(pipe.Out.find("Зло\x1b]2;pwned\x07\x1b[31m"), std::string::npos);
  test::VTermSession s({std::string(ZR7_BINARY_DIR) + "/zr7-export", evil, "-o", "-"}, 200, 25, {},
                       dir_);
  ASSERT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_NE(s.Output().find("Зло\\x1b]2;pwned\\x07\\x1b[31m"), std::string::npos) << s.Output();
  EXPECT_EQ(s.Output().find('\x1b'), std::string::npos);
  EXPECT_EQ(s.Output().find('\x07'), std::string::npos);
  // Messages name sources as given, and show their controls the same way.
  Ran gone = Export({Path("\x1b[2Jgone"), "-o", Path("o.csv")});
  EXPECT_EQ(gone.Status, 2);
  EXPECT_NE(gone.Err.find("\\x1b[2Jgone: no such file"), std::string::npos) << gone.Err;
  EXPECT_EQ(gone.Err.find('\x1b'), std::string::npos);
  // The check names the survey the same way.
  Ran check = Spawn({std::string(ZR7_BINARY_DIR) + "/zr7", "--check", evil});
  EXPECT_NE(check.Out.find("Зло\\x1b]2;pwned"), std::string::npos) << check.Out;
  EXPECT_EQ(check.Out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace exptest
