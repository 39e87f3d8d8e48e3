// The protocol database as the real station leaves it in a pseudo-terminal, and what the
// respondent saw being what was answered: keys typed ahead, a button still held, keys typed
// while the station was busy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/cp866.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

constexpr std::size_t kHeader = 321, kRecord = 78;

// Runs a Python script in the run folder; its standard output.
std::string Python(const RunDir& dir, const std::string& script) {
  e2e::Spit(dir / "q.py", script);
  int status = 0;
  std::string out = test::RunCommand("cd '" + dir.path() + "' && python3 q.py 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Record n's field bytes from..to (1-based within the record, after the deletion flag).
std::string Field(const std::string& dbf, int n, int from, int to) {
  return dbf.substr(kHeader + (n - 1) * kRecord + from, to - from + 1);
}

void FromMenuToShownResults(VTermSession& s) {
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Down();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 2; }, 3000)) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Показатели :")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "меланхолик")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
}

bool Mapped(pid_t pid, const std::string& library) {
  return e2e::Slurp("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}
bool SqliteMapped(pid_t pid) { return Mapped(pid, "libsqlite3"); }
// The sanitizers' runtimes and the shared C++ runtime of those builds bring libm themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainBuild = false;
#else
constexpr bool kPlainBuild = true;
#endif

TEST(E2eProtocol, EqualsTheRegisterRecordAndTheReport) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  EXPECT_FALSE(SqliteMapped(s.Pid())) << "SQLite is loaded only to write zr7.db";
  if (kPlainBuild) {
    EXPECT_FALSE(Mapped(s.Pid(), "/libm.so")) << "the station itself needs no maths library";
  }
  const auto before = std::chrono::system_clock::now();
  s.Enter();
  e2e::Form f;
  f.surname = "Ёжиков";
  f.firstName = "Gtnh";  // ПЕТР
  f.patronymic = "Иванович";
  f.sex = "м";
  f.workplace = "Завод №1";
  f.year = "1985";
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  std::string answers(57, '1');
  for (int n : {2, 5, 12, 30, 57}) answers[n - 1] = '2';
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s, answers));
  ASSERT_NO_FATAL_FAILURE(FromMenuToShownResults(s));
  ASSERT_NO_FATAL_FAILURE(e2e::OpenPrintPrompt(s));
  ASSERT_TRUE(e2e::KeysThen(s, "report.txt\r", e2e::kMenuTitle)) << s.ScreenText();
  s.Settle();
  EXPECT_FALSE(SqliteMapped(s.Pid())) << "SQLite is let go once the survey is written";
  const auto after = std::chrono::system_clock::now();
  s.Esc();
  ASSERT_EQ(s.Wait(), 0);

  // The register, read as bytes; the database, read by Python.
  const std::string dbf = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_EQ(dbf.size(), kHeader + kRecord + 1);
  const std::string row = Python(dir,
                                 "import sqlite3\n"
                                 "c = sqlite3.connect('zr7.db')\n"
                                 "r = c.execute('SELECT surname, first_name, patronymic, "
                                 "workplace, sex, birth_year, e, n, l, shown, printed, "
                                 "register_record, register_status FROM surveys').fetchall()\n"
                                 "assert len(r) == 1, r\n"
                                 "print('|'.join(str(v) for v in r[0]))\n");
  const std::string reg = cp866::ToUtf8(Trimmed(Field(dbf, 1, 1, 16))) + "|" +
                          cp866::ToUtf8(Trimmed(Field(dbf, 1, 17, 32))) + "|" +
                          cp866::ToUtf8(Trimmed(Field(dbf, 1, 33, 48))) + "|" +
                          cp866::ToUtf8(Trimmed(Field(dbf, 1, 49, 64))) + "|" +
                          cp866::ToUtf8(Field(dbf, 1, 65, 65)) + "|" +
                          std::to_string(std::stoi(Field(dbf, 1, 66, 71))) + "|" +
                          std::to_string(std::stoi(Field(dbf, 1, 72, 73))) + "|" +
                          std::to_string(std::stoi(Field(dbf, 1, 74, 75))) + "|" +
                          std::to_string(std::stoi(Field(dbf, 1, 76, 77)));
  EXPECT_EQ(row, reg + "|1|1|1|stored\n");
  EXPECT_EQ(reg.substr(0, reg.find('|')), "Ёжиков");

  // The report carries the same particulars and scores.
  const std::string report = cp866::TextToUtf8(e2e::Slurp(dir / "report.txt"));
  EXPECT_NE(report.find("        Ёжиков ПЕТР Иванович\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Место работы, учебы :Завод №1\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Год рождения : 1985\r\n"), std::string::npos) << report;
  const std::string scores =
      Python(dir,
             "import sqlite3\n"
             "c = sqlite3.connect('zr7.db')\n"
             "print(*c.execute('SELECT e, n, l FROM surveys').fetchone())\n");
  int e = 0, n = 0, l = 0;
  ASSERT_EQ(std::sscanf(scores.c_str(), "%d %d %d", &e, &n, &l), 3);
  std::smatch m;
  const std::string indicators = report.substr(report.rfind("\r\n") + 2);
  ASSERT_TRUE(std::regex_search(indicators, m, std::regex("Е = *(\\d+).*Н = *(\\d+).*Д = *(\\d+)")))
      << indicators;
  EXPECT_EQ(std::stoi(m[1]), e);
  EXPECT_EQ(std::stoi(m[2]), n);
  EXPECT_EQ(std::stoi(m[3]), l);

  // Answers as given; times plausible: within the survey, the survey within the test's run.
  const std::string check =
      Python(dir,
             "import sqlite3, datetime\n"
             "c = sqlite3.connect('zr7.db')\n"
             "s, e, d, off = c.execute('SELECT started_utc, ended_utc, duration_ms, utc_offset_min "
             "FROM surveys').fetchone()\n"
             "p = lambda t: datetime.datetime.strptime(t, '%Y-%m-%dT%H:%M:%S.%fZ')"
             ".replace(tzinfo=datetime.timezone.utc).timestamp()\n"
             "print(int(p(s) * 1000), int(p(e) * 1000), d, off)\n"
             "rows = c.execute('SELECT item, answer, ms, moves, us FROM answer_times ORDER BY "
             "item').fetchall()\n"
             "print(''.join('1' if r[1] == 1 else '2' for r in rows))\n"
             "print(''.join(str(r[3]) for r in rows))\n"
             "print(sum(r[4] for r in rows), min(r[2] for r in rows))\n");
  long long startMs = 0, endMs = 0, duration = 0, offset = 0, sumUs = 0, minMs = -1;
  char given[64] = {}, moves[64] = {};
  ASSERT_EQ(std::sscanf(check.c_str(), "%lld %lld %lld %lld %63s %63s %lld %lld", &startMs, &endMs,
                        &duration, &offset, given, moves, &sumUs, &minMs),
            8)
      << check;
  EXPECT_EQ(std::string(given), answers);
  std::string wantMoves;
  for (char a : answers) wantMoves += a == '2' ? '1' : '0';
  EXPECT_EQ(std::string(moves), wantMoves);
  const long long t0 =
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  const long long t1 =
      std::chrono::duration_cast<std::chrono::milliseconds>(after.time_since_epoch()).count();
  EXPECT_LE(t0 - 5, startMs);
  EXPECT_LE(startMs, endMs);
  EXPECT_LE(endMs, t1 + 5);
  EXPECT_NEAR(static_cast<double>(endMs - startMs), static_cast<double>(duration), 50.0);
  EXPECT_GE(minMs, 0);
  // In microseconds: 57 times rounded to milliseconds one by one may add up past the survey's.
  EXPECT_LE(sumUs, duration * 1000 + 500) << "the item times fit inside the survey";
}

// ---- only what the respondent saw is answered ----

TEST(E2eOnlySeen, EntersTypedAheadAnswerOnlyTheItemOnScreen) {
  RunDir dir;
  VTermSession s({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
  e2e::Form f;
  f.surname = "Fdnj";
  ASSERT_TRUE(s.WaitForText(e2e::kPromptSurname)) << s.ScreenText();
  // The form's last Enter with two more behind it: the instruction screen must stay.
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  s.Send("\r\r\r");  // on the instruction: one acknowledges it, the rest are gone with it
  ASSERT_TRUE(s.WaitForText(e2e::ItemHeader(1))) << s.ScreenText();
  s.Send("\r\r\r");  // on item 1, three at once
  ASSERT_TRUE(s.WaitForText(e2e::ItemHeader(2))) << s.ScreenText();
  s.Settle();
  EXPECT_NE(s.ScreenText().find(e2e::ItemHeader(2)), std::string::npos)
      << "keys typed before item 2 was shown answered it:\n"
      << s.ScreenText();
  s.Signal(SIGTERM);
  s.Wait();
}

TEST(E2eOnlySeen, AnEnterTypedWithTheFormsLastDoesNotSkipTheInstruction) {
  RunDir dir;
  VTermSession s({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kPromptSurname)) << s.ScreenText();
  const std::string next[] = {e2e::kPromptFirstName, e2e::kPromptPatronymic, e2e::kPromptSex,
                              e2e::kPromptWorkplace, e2e::kPromptYear};
  s.Send("Fdnj");
  for (const std::string& prompt : next)
    ASSERT_TRUE(e2e::KeysThen(s, prompt == e2e::kPromptWorkplace ? "v\r" : "\r", prompt));
  s.Send("1991\r\r");  // the year's Enter and one more, typed together
  ASSERT_TRUE(s.WaitForText(e2e::kInstruction)) << s.ScreenText();
  s.Settle();
  EXPECT_NE(s.ScreenText().find(e2e::kInstruction), std::string::npos)
      << "an Enter typed before the instruction was shown acknowledged it:\n"
      << s.ScreenText();
  s.Signal(SIGTERM);
  s.Wait();
}

TEST(E2eOnlySeen, AClickOnTheResultsItemDoesNotFlyThroughBothScreens) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  e2e::Form f;
  f.surname = "Vsim";
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Settle();
  s.Send("\x1b[<35;30;11M");  // over item 2
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 2; }, 3000)) << s.ScreenText();
  s.Send("\x1b[<0;30;11M");  // pressed ...
  ASSERT_TRUE(s.WaitForText("Показатели :")) << s.ScreenText();
  s.Settle();
  s.Send("\x1b[<0;30;11m");  // ... and released only now, on the map screen
  s.Settle();
  EXPECT_NE(s.ScreenText().find("Показатели :"), std::string::npos)
      << "the held button acknowledged the map:\n"
      << s.ScreenText();
  s.Send("\x1b[<0;30;11M\x1b[<0;30;11m");  // a click of its own moves on
  EXPECT_TRUE(s.WaitForText("меланхолик")) << s.ScreenText();
  s.Signal(SIGTERM);
  s.Wait();
}

// The register's lock held by this test, as another station would hold it; given back when
// the test says so, or at the end.
class RegisterLock {
 public:
  explicit RegisterLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~RegisterLock() { Release(); }
  // The range every writer of the register locks (platform/files.cpp), held exclusively.
  bool Take() {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;
    fl.l_len = 1000000000;
    return fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(E2eOnlySeen, KeysTypedWhileTheRegisterIsWrittenDoNotReachTheMenu) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  e2e::Form f;
  f.surname = "Ptyf";
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  // Another station holds the register's lock while this one finishes: it waits to write.
  e2e::Spit(dir / "Zr7.dbf", "");
  RegisterLock other(dir / "Zr7.dbf");
  ASSERT_TRUE(other.Take()) << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  // The last answer has been read: the station is on its way to the register, which it cannot
  // write before the lock is given back. Down, Down, Enter would open the print prompt.
  ASSERT_TRUE(s.WaitConsumed()) << s.ScreenText();
  s.Send("\x1b[B\x1b[B\r");
  // The keys wait in the terminal for the station, which is still waiting for the lock.
  ASSERT_TRUE(s.WaitDelivered());
  EXPECT_EQ(e2e::Slurp(dir / "Zr7.dbf").size(), 0u) << "written while the lock was held";
  other.Release();
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle, 10000)) << s.ScreenText();
  ASSERT_TRUE(s.Settle());
  EXPECT_EQ(s.ScreenText().find("Укажите имя файла"), std::string::npos) << s.ScreenText();
  EXPECT_EQ(e2e::BarItem(s), 1) << s.ScreenText();
  EXPECT_EQ(e2e::Slurp(dir / "Zr7.dbf").size(), kHeader + kRecord + 1) << "stored after the wait";
  s.Signal(SIGTERM);
  s.Wait();
}

}  // namespace
