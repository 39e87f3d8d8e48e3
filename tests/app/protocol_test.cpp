// Whole-program runs and the protocol database: the survey with the scripted clock, marks as
// the results are shown and printed, a database that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/driver.hpp"
#include "platform/cp866.hpp"
#include "results/report.hpp"
#include "store/protocol_db.hpp"
#include "survey/scoring.hpp"
#include "survey/state/state.hpp"
#include "tests/store/fault_vfs.hpp"
#include "tests/support/machine.hpp"
#include "tests/support/station.hpp"

namespace {

using test::ChooseItem;
using test::ScriptSurvey;

// A station of its own opening zr7.db as db says.
int RunZr7(const ProtocolDbOptions& db = {}) {
  const char* args[] = {"zr7"};
  std::string r;
  return RunStation(1, args, r, BuiltInItemSet(), db);
}

// A backend of the test's own for a block; the machine's scripted one again afterwards, also
// when the run throws.
struct UseBackend {
  explicit UseBackend(plat::Backend& b) { plat::SetBackend(&b); }
  ~UseBackend() { plat::SetBackend(&test::Script()); }
};

class ProtocolRun : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshMachine(); }
  void TearDown() override { test::Disarm(); }
  std::vector<Protocol> Stored() {
    std::vector<Protocol> all;
    EXPECT_EQ(LoadProtocols(cwd.path() + "zr7.db", all), DbFault::None);
    return all;
  }
  test::TempCwd cwd;
};

// The form, the instruction, then each item answered after a known time on the scripted clock.
void ScriptTimedSurvey(test::ScriptedBackend& s, const std::string& surname,
                       const std::array<int, 57>& answers, int64_t formMs) {
  s.Keys(surname);
  s.After(formMs);
  s.Enter();
  s.Enter();
  s.Enter();
  s.Keys(";");  // Ж
  s.Enter();
  s.Enter();
  s.Keys("1991");
  s.Enter();
  s.Enter();  // the instruction
  for (int n = 1; n <= 57; ++n) {
    if (answers[n - 1] == 2) {
      s.Down();
      s.After(100);
    }
    s.Enter();
    s.After(1000 + n);
  }
}

TEST_F(ProtocolRun, ASurveyLeavesItsProtocolWithTheClocksTimesAndItsMarks) {
  auto& s = test::Script();
  s.utcStartMs = 1766400000000;
  s.utcOffsetMin = 180;
  std::array<int, 57> answers = test::AllAnswers(1);
  answers[3] = answers[40] = 2;
  ChooseItem(s, 1);
  ScriptTimedSurvey(s, "Ivanov", answers, 5000);
  ChooseItem(s, 2);
  test::ScriptShowResults(s);
  ChooseItem(s, 5);
  ASSERT_EQ(RunZr7(), 0);
  EXPECT_EQ(s.Pending(), 0u);

  std::vector<Protocol> all = Stored();
  ASSERT_EQ(all.size(), 1u);
  const Protocol& p = all[0];
  EXPECT_EQ(p.Surname, "ШМФТЩМ");
  EXPECT_EQ(p.Sex, "Ж");
  EXPECT_EQ(p.BirthYear, 1991);
  EXPECT_EQ(p.RegisterRecord, 1);
  EXPECT_EQ(p.RegisterStatus, "stored");
  EXPECT_TRUE(p.Shown);
  EXPECT_FALSE(p.Printed);
  EXPECT_EQ(p.Version, StationVersion());
  EXPECT_EQ(p.UtcOffsetMin, 180);
  const ScaleScores scored = ScoreScales(p.Items);  // the scores of the answers it holds
  EXPECT_EQ(p.Scores.E, scored.E);
  EXPECT_EQ(p.Scores.N, scored.N);
  EXPECT_EQ(p.Scores.L, scored.L);
  int64_t sum = 0;
  for (int n = 1; n <= 57; ++n) {
    const bool no = answers[n - 1] == 2;
    EXPECT_EQ(p.Items[n].Answer, answers[n - 1]) << n;
    EXPECT_EQ(p.Items[n].Moves, no ? 1 : 0) << n;
    // Item n's Enter comes 1000 + n ms after the key before it.
    EXPECT_EQ(p.Items[n].Ms, 1000 + n + (no ? 100 : 0)) << n;
    sum += p.Items[n].Ms;
  }
  // From the form to the last answer: the form's 5 s, then the items.
  EXPECT_EQ(p.DurationMs, 5000 + sum);
  EXPECT_EQ(p.StartedUtcMs, 1766400000000);
  EXPECT_EQ(p.EndedUtcMs, p.StartedUtcMs + p.DurationMs);
}

TEST_F(ProtocolRun, PrintingMarksTheProtocolPrinted) {
  auto& s = test::Script();
  ChooseItem(s, 1);
  ScriptSurvey(s, {"Ivanov", "", "", "", "", ""}, test::AllAnswers(1));
  ChooseItem(s, 3);
  s.Keys("out.txt");
  s.Enter();
  ChooseItem(s, 5);
  ASSERT_EQ(RunZr7(), 0);
  std::vector<Protocol> all = Stored();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].Printed);
  EXPECT_FALSE(all[0].Shown);
}

// Remembers whether any screen the program waited on showed the database's failure box.
class BoxWatch : public test::ScriptedBackend {
 public:
  void GetInput(std::vector<plat::InputEvent>& out, bool wait) override {
    if (wait) {
      std::string box;
      for (int y = 10; y <= 23; ++y) box += test::Utf8Row(y) + "\n";
      if (box.find("Протокол опроса не записан в базу:") != std::string::npos) {
        ++boxes;
        lastBox = box;
      }
    }
    ScriptedBackend::GetInput(out, wait);
  }
  int boxes = 0;
  std::string lastBox;
};

void OneSurvey(test::ScriptedBackend& s, const char* surname, int answers, bool box) {
  ChooseItem(s, 1);
  ScriptSurvey(s, {surname, "", "", "", "", ""}, test::AllAnswers(answers));
  if (box) s.Enter();
  ChooseItem(s, 2);
  test::ScriptShowResults(s);
  ChooseItem(s, 5);
}

// The database cannot be written: the operator sees a box naming it, the register still gets
// the survey, the run goes on, and no earlier protocol is touched.
TEST_F(ProtocolRun, ADatabaseThatCannotBeWrittenIsShownAndTheRunGoesOn) {
  struct Case {
    const char* what;
    int failWriteAt, failSyncAt, code;
  };
  const Case cases[] = {
      {"disk full at the first write", 1, 0, SQLITE_FULL},
      {"disk full in the middle", 4, 0, SQLITE_FULL},
      {"I/O error", 2, 0, SQLITE_IOERR_WRITE},
      {"failed sync", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempCwd dir;
    ProtocolDbOptions o;
    o.vfs = test::FaultVfs();
    test::FreshMachine();
    OneSurvey(test::Script(), "Ivanov", 1, false);
    ASSERT_EQ(RunZr7(o), 0);
    const std::string first = test::ReadFile(dir.path() + "zr7.db");

    test::FreshMachine();
    BoxWatch watch;
    UseBackend use(watch);
    OneSurvey(watch, "Petrov", 2, true);
    test::Arm(c.failWriteAt, c.failSyncAt, c.code);
    EXPECT_EQ(RunZr7(o), 0);
    test::Disarm();
    EXPECT_EQ(watch.Pending(), 0u);
    EXPECT_EQ(test::ReadFile(dir.path() + "zr7.db"), first) << "rolled back to the byte";
    EXPECT_EQ(watch.boxes, 1) << "the failed store is told once";
    EXPECT_NE(watch.lastBox.find("zr7.db"), std::string::npos) << watch.lastBox;
    std::vector<Protocol> all;
    ASSERT_EQ(LoadProtocols(dir.path() + "zr7.db", all), DbFault::None);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Surname, "ШМФТЩМ");
    EXPECT_EQ(test::ReadFile(dir.path() + "Zr7.dbf").size(), 321u + 2 * 78 + 1)
        << "the register has both";
    int status = 0;
    EXPECT_EQ(
        test::RunCommand("sqlite3 '" + dir.path() + "zr7.db' 'PRAGMA integrity_check'", status),
        "ok\n");
  }
}

TEST_F(ProtocolRun, ADatabaseHeldByAnotherStationPastTheWaitIsShown) {
  test::FreshMachine();
  OneSurvey(test::Script(), "Ivanov", 1, false);
  ASSERT_EQ(RunZr7(), 0);
  sql::Db peer;
  ASSERT_TRUE(peer.Open(cwd.path() + "zr7.db", SQLITE_OPEN_READWRITE).Ok());
  ASSERT_TRUE(peer.Exec("BEGIN EXCLUSIVE").Ok());
  ProtocolDbOptions quick;
  quick.busyTimeoutMs = 200;
  test::FreshMachine();
  BoxWatch watch;
  UseBackend use(watch);
  OneSurvey(watch, "Petrov", 2, true);
  EXPECT_EQ(RunZr7(quick), 0);
  ASSERT_TRUE(peer.Exec("COMMIT").Ok());
  EXPECT_EQ(watch.Pending(), 0u);
  EXPECT_EQ(watch.boxes, 1);
  EXPECT_NE(watch.lastBox.find("занята другой станцией"), std::string::npos) << watch.lastBox;
  EXPECT_EQ(test::ReadFile(cwd.path() + "Zr7.dbf").size(), 321u + 2 * 78 + 1);
  EXPECT_EQ(Stored().size(), 1u);
}

// Keys that arrive while the report is on its way to the printer.
class BusyPrinter : public test::ScriptedBackend {
 public:
  int PrinterWrite(const std::string& bytes) override {
    typedMeanwhile = true;
    return ScriptedBackend::PrinterWrite(bytes);
  }
  void GetInput(std::vector<plat::InputEvent>& out, bool wait) override {
    if (!wait && typedMeanwhile) {
      typedMeanwhile = false;
      // Enter: on the menu, with the bar still on the print item, this would print again.
      out.push_back({plat::InputEvent::Key, 13, 0});
      ++delivered;
      return;
    }
    ScriptedBackend::GetInput(out, wait);
  }
  bool typedMeanwhile = false;
  int delivered = 0;
};

TEST_F(ProtocolRun, KeysTypedWhilePrintingDoNotReachTheMenu) {
  BusyPrinter s;
  UseBackend use(s);
  ChooseItem(s, 1);
  ScriptSurvey(s, {"Ivanov", "", "", "", "", ""}, test::AllAnswers(1));
  ChooseItem(s, 3);
  s.Enter();  // no name: the printer
  ChooseItem(s, 5);
  const int code = RunZr7();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.delivered, 1) << "the keys were typed during the print";
  EXPECT_EQ(s.printerJobs, 1);
  EXPECT_EQ(s.Pending(), 0u);
}

TEST_F(ProtocolRun, ADamagedDatabaseIsNamedAndLeftAsItWas) {
  test::WriteFile(cwd.path() + "zr7.db", std::string(8192, 'x'));
  BoxWatch watch;
  UseBackend use(watch);
  OneSurvey(watch, "Ivanov", 1, true);
  EXPECT_EQ(RunZr7(), 0);
  EXPECT_EQ(watch.Pending(), 0u);
  EXPECT_EQ(watch.boxes, 1);
  EXPECT_NE(watch.lastBox.find("повреждён"), std::string::npos) << watch.lastBox;
  EXPECT_EQ(test::ReadFile(cwd.path() + "zr7.db"), std::string(8192, 'x'));
  EXPECT_EQ(test::ReadFile(cwd.path() + "Zr7.dbf").size(), 400u);
}

// The report and the archive are written from the protocol they are given.
TEST_F(ProtocolRun, TheReportAndTheArchiveTakeTheProtocol) {
  Protocol p;
  p.OutputDir = cwd.path();
  p.Surname = "Сидоров";
  p.FirstName = "Ян";
  p.Patronymic = "";
  p.Workplace = "Цех №5";
  p.Sex = "М";
  p.BirthYear = 1907;
  p.Scores = {20, 3, 8};
  const PrintOutcome out = PrintResults(p, "report.txt");
  ASSERT_TRUE(out) << out.Error;
  const std::string report = cp866::TextToUtf8(test::ReadFile(cwd.path() + "report.txt"));
  EXPECT_NE(report.find("        Сидоров Ян \r\n        Место работы, учебы :Цех №5\r\n"
                        "        Год рождения : 1907\r\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Е = 20"), std::string::npos) << report;
  EXPECT_EQ(report.find("Другой"), std::string::npos);
  // The archive holds the same report; a second store extends it.
  ArchiveSink archive;
  SinkResult r = archive.Store(p);
  ASSERT_TRUE(r.Ok()) << r.Reason;
  EXPECT_EQ(r.File, cwd.path() + "zr7.dat");
  const std::string both = cp866::TextToUtf8(test::ReadFile(cwd.path() + "zr7.dat"));
  std::size_t first = both.find("Сидоров Ян"), second = both.find("Сидоров Ян", first + 1);
  EXPECT_NE(second, std::string::npos) << both;
  // A folder that is not there: the sink says so and names the file.
  Protocol lost = p;
  lost.OutputDir = cwd.path() + "missing/";
  SinkResult failed = archive.Store(lost);
  EXPECT_EQ(failed.What, SinkResult::Outcome::Failed);
  EXPECT_EQ(failed.File, lost.OutputDir + "zr7.dat");
  EXPECT_NE(archive.Error(), 0);
  EXPECT_FALSE(failed.Reason.empty());
}

}  // namespace
