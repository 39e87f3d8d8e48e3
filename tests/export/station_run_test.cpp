// A folder written by the real station, run in a pseudo-terminal, exported: the register record
// and the protocol of the survey come out as one row with the answers the respondent gave.
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/e2e/e2e_support.hpp"
#include "tests/export/export_fixture.hpp"
#include "tests/export/readers.hpp"

namespace exptest {
namespace {

class StationRunTest : public ExportTest {};

// One survey by the real station in /AUTO mode into folder out, run from cwd: ПРОВЕРКА ОЛЯ,
// Ж, 1984, Да to every item but the second.
void AutoSurvey(const std::string& out, const std::string& cwd,
                const test::VTermSession::Env& env = {}) {
  test::VTermSession s({e2e::Station(), out, "/AUTO"}, 80, 25, env, cwd);
  e2e::Form f;
  f.surname = "Ghjdthrf";  // ПРОВЕРКА typed on a Latin keyboard
  f.firstName = "Jkz";     // ОЛЯ
  f.sex = ";";             // Ж
  f.year = "1984";
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  std::string answers(57, '1');
  answers[1] = '2';
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s, answers));
  ASSERT_TRUE(s.WaitForText("Показатели :")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "меланхолик")) << s.ScreenText();
  s.Enter();
  ASSERT_EQ(s.Wait(), 0);
}

TEST_F(StationRunTest, AnAutomaticSurveyExportsAsOneRow) {
  std::string out = Dir("station");
  ::umask(022);
  // Two terminals of one machine are told apart by the name each station is given.
  ASSERT_NO_FATAL_FAILURE(AutoSurvey(out, dir_, {{"ZR7_STATION", "room3/pts/9"}}));
  // The protocol the station stored, read by sqlite itself.
  std::string id, host, us57, ms57;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((out + "zr7.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT survey_id, station FROM surveys", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    host = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT us, ms FROM answer_times WHERE item = 57", -1, &st, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    us57 = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    ms57 = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  ASSERT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(host, "room3/pts/9");
  std::string csv = Path("out.csv");
  Ran r = Export({out, "-o", csv});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // All Да but item 2 (keyed Да for N): E 15, N 23, L 3; for a woman высокий, высокий, средний.
  Expect e;
  e.Rows = 1;
  e.Cells = {{0, "surname", "ПРОВЕРКА"},
             {0, "first_name", "ОЛЯ"},
             {0, "sex", "Ж"},
             {0, "birth_year", "1984"},
             {0, "E", "15"},
             {0, "N", "23"},
             {0, "L", "3"},
             {0, "E_level", "высокий"},
             {0, "N_level", "высокий"},
             {0, "L_level", "средний"},
             {0, "temperament", "холерик"},
             {0, "register_record", "1"},
             {0, "lie_high", "0"},
             {0, "survey_id", id},
             {0, "station", host},
             {0, "a1", "1"},
             {0, "a2", "0"},
             {0, "a57", "1"},
             {0, "t57", ms57},
             {0, "u57", us57},
             {0, "all_same", "0"},
             {0, "long_run", "1"},
             {0, "retest", "0"}};
  ReadBack(kCsvModule, csv, e, {";", "bom"});
  // Under the usual umask 022 the station's files and the export are their owner's only:
  // another user of the machine reads none of them.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(out.c_str(), 0755), 0);
  for (const std::string& file : {out + "Zr7.dbf", out + "zr7.db", csv}) {
    SCOPED_TRACE(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Ran other = Spawn(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/cat", file});
    EXPECT_NE(other.Status, 0);
    EXPECT_NE(other.Err.find("Permission denied"), std::string::npos) << other.Err;
  }
}

// A station with an institution's zr7.items: the texts it showed reach the SPSS labels and the
// codebook, read from the zr7.db the station wrote.
TEST_F(StationRunTest, AnInstalledSetsTextsReachTheLabelsAndTheCodebook) {
  std::string out = Dir("lab");
  WriteFile(Path("lab.items"), ItemSetFileText(LabItemSet()));
  ASSERT_NO_FATAL_FAILURE(AutoSurvey(out, dir_, {{"ZR7_ITEMS", Path("lab.items")}}));
  Ran r = Export({out, "-o", Path("lab.sav"), "--codebook", Path("cb.md"), "-q"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(PsppLabels(Path("lab.sav"), "a1 a2").Out,
            "a1=Лабораторный вопрос один?\na2=" + ItemText(2) + "\n");
  std::string cb = ReadFile(Path("cb.md"));
  EXPECT_NE(cb.find("## Items of the set lab-2027\n"), std::string::npos) << cb;
  EXPECT_NE(cb.find("| 5 | Лабораторный вопрос пять, в две строки? | E | Нет | yes |"),
            std::string::npos)
      << cb;
}

// A survey the operator abandoned reaches no export unless asked for, and then says where it
// stopped, with the answers it has and no scores.
TEST_F(StationRunTest, AnAbandonedSurveyIsLeftOutUnlessAskedForAndThenMarked) {
  std::string out = Dir("station");
  {
    test::VTermSession s({e2e::Station(), out, "/AUTO"}, 80, 25, {}, dir_);
    e2e::Form f;
    f.surname = "Ghjdthrf";
    ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
    ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(1))) << s.ScreenText();
    ASSERT_TRUE(e2e::KeysThen(s, "\x1b[B\r", e2e::ItemHeader(2))) << s.ScreenText();
    ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(3))) << s.ScreenText();
    ASSERT_TRUE(e2e::KeysThen(s, "\x1b[21;2~", "Прервать обследование?")) << s.ScreenText();
    s.Send("l");
    ASSERT_EQ(s.Wait(), 4);
  }
  std::string csv = Path("out.csv");
  Ran r = Export({out, "-o", csv});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Expect none;
  none.Rows = 0;
  ReadBack(kCsvModule, csv, none, {";", "bom"});

  r = Export({out, "-o", csv, "--include-abandoned"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Expect e;
  e.Rows = 1;
  e.Cells = {{0, "surname", "ПРОВЕРКА"},
             {0, "abandoned_at", "3"},
             {0, "a1", "0"},
             {0, "a2", "1"},
             {0, "a3", ""},
             {0, "E", ""},
             {0, "temperament", ""}};
  ReadBack(kCsvModule, csv, e, {";", "bom"});

  // One row per item: the items it never reached have no answer.
  r = Export({out, "-o", csv, "--include-abandoned", "--long"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Expect rows;
  rows.Rows = 57;
  rows.Cells = {{0, "answer", "0"}, {1, "answer", "1"}, {2, "answer", ""}, {56, "answer", ""}};
  ReadBack(kCsvModule, csv, rows, {";", "bom"});
}

}  // namespace
}  // namespace exptest

namespace exptest {
namespace {

class ProgressTest : public ExportTest {};

// On a terminal the bar shows once the export has run as long as asked, counting the surveys
// to write, and is taken off the line at the end; before that time nothing is drawn. The test
// sets the time itself, so the machine's speed decides nothing. To a pipe the export stays
// silent (every other test runs that way).
TEST_F(ProgressTest, ABarOnATerminalOnlyOnceTheExportHasRunTheTimeAsked) {
  std::string folder = Dir("big");
  std::vector<Stored> surveys;
  for (int i = 0; i < 300; ++i) surveys.push_back(MakeSurvey(SurveyId(i)));
  MakeDb(folder + "zr7.db", surveys);
  struct Case {
    const char* after;  // --progress-after
    bool bar;
  };
  for (const Case& c : {Case{"0", true}, Case{"86400000", false}}) {
    SCOPED_TRACE(c.after);
    test::VTermSession s({std::string(ZR7_BINARY_DIR) + "/zr7-export", folder, "-o",
                          Path("big.xlsx"), "--progress-after", c.after},
                         80, 25, {}, dir_);
    ASSERT_EQ(s.Wait(), 0) << s.Output();
    const std::string& sent = s.Output();
    if (c.bar) {
      EXPECT_NE(sent.find("writing ["), std::string::npos) << sent.substr(0, 400);
      EXPECT_NE(sent.find("/300"), std::string::npos) << "the bar counts the surveys to write";
    } else {
      EXPECT_EQ(sent.find("writing"), std::string::npos) << sent.substr(0, 400);
    }
    // The bar is cleared; the line that tells what was written takes its place.
    std::string row = s.Row(0);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, "zr7-export: 300 surveys written to " + Path("big.xlsx"));
  }
}

}  // namespace
}  // namespace exptest
