/*
 * Builds the inputs of the export tests, runs programs on them and has Python readers check the
 * results. MakeDb and MakeRegister turn plain structs into a SQLite database and a register,
 * filled in with values the tests can predict. Every child goes through Spawn, which hands back
 * exit status and both output streams in a Ran. For a check, ReadBack turns an Expect into JSON
 * and passes it, with the file, to a reader script that decides by its exit status. ExportTest
 * supplies the temporary folder, so its SetUp must run before Dir or Path is used.
 */
#include "tests/export/export_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dbf/record.hpp"
#include "platform/cp866.hpp"
#include "protocol/protocol.hpp"
#include "survey/item_set.hpp"
#include "survey/items.hpp"
#include "tests/export/readers.hpp"
#include "tests/support/machine.hpp"

// Spawn passes this on, so a variable a test sets with setenv reaches the child.
extern char** environ;

namespace exptest {

namespace {

// MakeDb inserts without naming columns, so a change of column order here needs the same change in
// its VALUES lists.
constexpr const char* kSchema = R"(
PRAGMA journal_mode = DELETE;
PRAGMA user_version = 1;
CREATE TABLE surveys (
  survey_id TEXT PRIMARY KEY, started_utc TEXT NOT NULL, ended_utc TEXT NOT NULL,
  utc_offset_min INTEGER NOT NULL, duration_ms INTEGER NOT NULL, host TEXT NOT NULL,
  operator TEXT NOT NULL, version TEXT NOT NULL, output_dir TEXT NOT NULL,
  surname TEXT NOT NULL, first_name TEXT NOT NULL, patronymic TEXT NOT NULL,
  workplace TEXT NOT NULL, sex TEXT NOT NULL, birth_year INTEGER NOT NULL,
  e INTEGER NOT NULL, n INTEGER NOT NULL, l INTEGER NOT NULL,
  shown INTEGER NOT NULL DEFAULT 0, printed INTEGER NOT NULL DEFAULT 0,
  register_record INTEGER, register_status TEXT NOT NULL, sent_utc TEXT);
CREATE TABLE answers (
  survey_id TEXT NOT NULL REFERENCES surveys(survey_id),
  item INTEGER NOT NULL CHECK (item BETWEEN 1 AND 57), answer INTEGER NOT NULL,
  ms INTEGER NOT NULL, moves INTEGER NOT NULL, PRIMARY KEY (survey_id, item));
)";

// The end of a survey: its start plus the sum of its response times.
std::string EndOf(const Stored& s) {
  int64_t total = 0;
  for (int ms : s.Ms) total += ms;
  // Only the seconds and milliseconds change in the fixtures' short surveys.
  int sec = std::stoi(s.Started.substr(17, 2)), min = std::stoi(s.Started.substr(14, 2));
  // Milliseconds since the start of the hour. For MakeSurvey's defaults the total is 57 * 3000 =
  // 171000, which prints as 02:51.000, so 09:00:00.000Z ends at 09:02:51.000Z.
  int64_t ms = (min * 60 + sec) * 1000LL + std::stoi(s.Started.substr(20, 3)) + total;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return s.Started.substr(0, 14) + buf + "Z";
}

// The assertion returns from Check alone: the test is marked failed, but the caller runs on.
void Check(int rc, sqlite3* db) { ASSERT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db); }

}  // namespace

// Zero padding keeps the ids of non-negative numbers in numeric order as text: 7 gives
// 0190a000-0000-7000-8000-000000000007, 36 characters.
std::string SurveyId(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0190a000-0000-7000-8000-%012d", n);
  return buf;
}

// Item 1 is index 0 and gets 0, item 2 gets 1, and so on: 28 ones and 29 zeros. The scores keep
// their defaults and are not worked out from these answers.
Stored MakeSurvey(const std::string& id, const Person& who) {
  Stored s;
  s.Id = id;
  s.Who = who;
  for (int i = 0; i < 57; ++i) {
    s.Answers[i] = i % 2;
    s.Ms[i] = 3000;
  }
  return s;
}

// The path must not already hold these tables, or CREATE TABLE fails.
void MakeDb(const std::string& path, const std::vector<Stored>& surveys) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  Check(sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr), db);
  // One transaction for everything: each survey adds 58 rows, and a commit for each row would make
  // large databases very slow.
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* s = nullptr;
  sqlite3_stmt* a = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO surveys VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'op', '1.0', '.', "
                           "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 1, 0, ?16, 'stored', NULL)",
                           -1, &s, nullptr),
        db);
  Check(sqlite3_prepare_v2(db, "INSERT INTO answers VALUES (?1, ?2, ?3, ?4, ?5)", -1, &a, nullptr),
        db);
  for (const Stored& v : surveys) {
    int64_t total = 0;
    for (int ms : v.Ms) total += ms;
    std::string end = EndOf(v);
    const std::string* texts[] = {&v.Id, &v.Started, &end};
    // Length -1 stops at the first NUL, so a text with a NUL inside has to be put in by SQL
    // afterwards. SQLITE_TRANSIENT makes SQLite copy the text.
    for (int i = 0; i < 3; ++i)
      sqlite3_bind_text(s, i + 1, texts[i]->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 4, v.OffsetMin);
    sqlite3_bind_int64(s, 5, total);
    const std::string sex = v.Who.Male ? "М" : "Ж";
    const std::string* more[] = {&v.Host,           &v.Who.Surname,   &v.Who.FirstName,
                                 &v.Who.Patronymic, &v.Who.Workplace, &sex};
    // Parameters 6 to 11, in the order of the array: host first, sex last.
    for (int i = 0; i < 6; ++i) sqlite3_bind_text(s, i + 6, more[i]->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 12, v.Who.BirthYear);
    sqlite3_bind_int(s, 13, v.E);
    sqlite3_bind_int(s, 14, v.N);
    sqlite3_bind_int(s, 15, v.L);
    // Bindings survive sqlite3_reset, so NULL must be bound explicitly, or a survey without a
    // record would take the previous one's number.
    if (v.RegisterRecord > 0)
      sqlite3_bind_int(s, 16, v.RegisterRecord);
    else
      sqlite3_bind_null(s, 16);
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
    // A statement that has been stepped must be reset before it accepts new bindings.
    sqlite3_reset(s);
    for (int i = 0; i < 57; ++i) {
      sqlite3_bind_text(a, 1, v.Id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(a, 2, i + 1);
      sqlite3_bind_int(a, 3, v.Answers[i]);
      sqlite3_bind_int(a, 4, v.Ms[i]);
      sqlite3_bind_int(a, 5, v.Moves[i]);
      ASSERT_EQ(sqlite3_step(a), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_reset(a);
    }
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  sqlite3_finalize(s);
  sqlite3_finalize(a);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

void MakeRegister(const std::string& folder, const std::vector<Registered>& rows) {
  test::FreshMachine();
  for (const Registered& r : rows) {
    // As the form would have stored them: CP866, what it lacks already replaced.
    auto typed = [](const std::string& utf8) { return cp866::ToUtf8(cp866::FromUtf8(utf8)); };
    Protocol p;
    // The folder must not be empty, since back() needs a last character.
    p.OutputDir = folder.back() == '/' ? folder : folder + "/";
    p.Surname = typed(r.Who.Surname);
    p.FirstName = typed(r.Who.FirstName);
    p.Patronymic = typed(r.Who.Patronymic);
    p.Workplace = typed(r.Who.Workplace);
    p.Sex = r.Who.Male ? "М" : "Ж";
    p.BirthYear = r.Who.BirthYear;
    p.Scores = {static_cast<int16_t>(r.E), static_cast<int16_t>(r.N), static_cast<int16_t>(r.L)};
    ASSERT_TRUE(WriteResultRecord(p));
  }
}

std::string ItemText(int n) {
  std::string text;
  for (std::string_view line : ItemLines(n)) {
    std::string u = cp866::ToUtf8(line);
    // A line of spaces alone ends up empty: the first erase removes it all, then npos + 1 wraps to
    // 0.
    u.erase(0, u.find_first_not_of(' '));
    u.erase(u.find_last_not_of(' ') + 1);
    text += (text.empty() ? "" : " ") + u;
  }
  return text;
}

// An institution's own set, as its zr7.items gives it: the built-in texts with items 1 and 5
// reworded.
const ItemSet& LabItemSet() {
  static const ItemSet set = [] {
    std::string texts = BuiltInItemSet().Texts, out;
    std::size_t at = 0;
    for (int n = 1; n <= 57; ++n) {
      // Entries are parted by a blank line. Each keeps its own newline and the loop puts the blank
      // one back: "A\n\nB\n" splits into "A\n" and "B\n" and joins to the same text. The last
      // entry finds no separator and runs to the end.
      std::size_t end = texts.find("\n\n", at);
      std::string entry =
          texts.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
      if (n == 1) entry = "Лабораторный вопрос один?\n";
      if (n == 5) entry = "          Лабораторный вопрос пять,\n          в две строки?\n";
      out += (n > 1 ? "\n" : "") + entry;
      at = end + 2;
    }
    ItemSet s;
    std::string error;
    // ASSERT cannot be used in a lambda that returns a value, so a parse error is added as a
    // failure.
    if (!ParseItemSet("name: lab-2027\n" + out, s, error)) ADD_FAILURE() << error;
    return s;
  }();
  return set;
}

// The script is written beside the system file as .sps. Only CSV rows whose first field is a
// requested name are printed, which drops headings; variables are separated by spaces. In the raw
// string \n stays two characters, for Python to interpret.
Ran PsppLabels(const std::string& sav, const std::string& variables) {
  return Python(R"(
import sys, subprocess, csv, io
sps = sys.argv[1] + '.sps'
with open(sps, 'w') as f:
    f.write("GET FILE='%s'.\nDISPLAY DICTIONARY /VARIABLES=%s.\n" % (sys.argv[1], sys.argv[2]))
p = subprocess.run(['pspp', '-O', 'format=csv', sps], capture_output=True, text=True)
for row in csv.reader(io.StringIO(p.stdout)):
    if row and row[0] in sys.argv[2].split():
        print(row[0] + '=' + row[2])
)",
                {sav, variables});
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

// posix_spawn does not search PATH, so argv[0] must be a path to the program. Status stays -1 when
// nothing was started, and there is no time limit on the child.
Ran Spawn(const std::vector<std::string>& argv) {
  Ran r;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  // The parent's write ends must go too: read reports the end only once every copy is closed, so
  // keeping one would make the loop below wait forever.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    r.Err = "cannot start " + argv[0];
    return r;
  }
  // Both pipes are drained together so that neither can fill up and stall the child.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with nothing left may report POLLHUP without POLLIN; the read then returns 0
      // and ends that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[8192];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.Out : r.Err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is reported as a shell does it: SIGTERM, 15, gives 143.
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The status is left to the caller, since many tests expect a failing export.
Ran Export(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(ZR7_BINARY_DIR) + "/zr7-export"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv);
}

// Unlike Export, a script that exits with anything but 0 fails the test here.
Ran Python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran r = Spawn(argv);
  EXPECT_EQ(r.Status, 0) << "python failed:\n" << r.Err;
  return r;
}

namespace {

std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      q += buf;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

}  // namespace

// Negative Rows leaves the row count out, while 0 demands an empty table. Three rows and one cell
// give {"rows": 3, "cells": [[0, "surname", "X"]]}.
std::string Expect::Json() const {
  std::string j = "{";
  if (Rows >= 0) j += "\"rows\": " + std::to_string(Rows) + ", ";
  j += "\"cells\": [";
  for (std::size_t i = 0; i < Cells.size(); ++i) {
    if (i) j += ", ";
    j += "[" + std::to_string(Cells[i].Row) + ", " + Quoted(Cells[i].Column) + ", " +
         Quoted(Cells[i].Text) + "]";
  }
  return j + "]}";
}

// The reader and kCheckTail are joined into one script. It sees the file as sys.argv[1], the JSON
// as sys.argv[2] and the extras after them. Linux limits a single argument to 128 KiB, which
// bounds the expected texts.
void ReadBack(const char* reader, const std::string& file, const Expect& e,
              const std::vector<std::string>& extra) {
  std::vector<std::string> args = {file, e.Json()};
  args.insert(args.end(), extra.begin(), extra.end());
  Ran r = Spawn([&] {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", std::string(reader) + kCheckTail};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }());
  EXPECT_EQ(r.Status, 0) << "the reader disagrees about " << file << ":\n" << r.Out << r.Err;
}

void ExportTest::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zr7export-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, hence the mutable data().
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl + "/";
}

void ExportTest::TearDown() {
  std::error_code ec;
  // The error_code form does not throw, so leftovers that cannot be removed do not fail the test.
  std::filesystem::remove_all(dir_, ec);
}

std::string ExportTest::Dir(const std::string& name) {
  // Missing parents are created too, and a folder that already exists is accepted.
  std::filesystem::create_directories(dir_ + name);
  return dir_ + name + "/";
}

}  // namespace exptest
