// The operator's way out of a survey gone wrong (Shift-F10, a Да/Нет box), what zr7.db keeps
// of it, and the mouse on item screens and the menu: only a press begun on a screen acts there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

const std::string kShiftF10 = "\x1b[21;2~";
const std::string kQuestion = "Прервать обследование? Ответы не будут учтены.";

bool BarOnNo(const VTermSession& s) { return s.At(40, 11).bg.index == e2e::kPalette[7]; }
bool BarOnYes(const VTermSession& s) { return s.At(40, 10).bg.index == e2e::kPalette[7]; }

// From the menu through the form and the instruction to item 1.
void ToFirstItem(VTermSession& s) {
  ASSERT_NO_FATAL_FAILURE(e2e::OpenForm(s));
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {"Ntcn"}));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(1))) << s.ScreenText();
}

TEST(E2eAbandon, ShiftF10AsksThenEndsTheSurveyLeavingOnlyThePartialProtocol) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {{"ZR7_STATION", "room3/pts/2"}}, dir.path());
  ASSERT_NO_FATAL_FAILURE(ToFirstItem(s));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(2)));
  s.Down();
  ASSERT_TRUE(s.WaitUntil([&] { return BarOnNo(s); })) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(3)));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(4)));

  // Each way of saying Нет keeps the survey on its item: Esc, Enter on the default, Н.
  for (const std::string& no : {std::string("\x1b"), std::string("\r"), std::string("y")}) {
    ASSERT_TRUE(e2e::KeysThen(s, kShiftF10, kQuestion)) << s.ScreenText();
    s.Send(no);
    ASSERT_TRUE(s.WaitUntil([&] { return s.ScreenText().find(kQuestion) == std::string::npos; }))
        << e2e::Shown(no) << "\n"
        << s.ScreenText();
    EXPECT_NE(s.ScreenText().find(e2e::ItemHeader(4)), std::string::npos) << e2e::Shown(no);
  }
  // Right moves the choice to Да; Enter takes it.
  ASSERT_TRUE(e2e::KeysThen(s, kShiftF10, kQuestion)) << s.ScreenText();
  s.Send("\x1b[C\r");
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Settle();
  e2e::Grid menu = e2e::MenuScreen(1);
  e2e::Pointer(menu, 18, 9);
  EXPECT_EQ(e2e::Diff(s, menu), "") << "the menu must carry no survey mark";
  // No survey to show: the results mode says so.
  ASSERT_NO_FATAL_FAILURE(e2e::MoveBarTo(s, 2));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Не    выполнен   шаг")) << s.ScreenText();
  s.Send(" ");
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle));
  s.Esc();
  ASSERT_EQ(s.Wait(), 0);

  EXPECT_FALSE(test::FileExists(dir / "zr7.dat"));
  std::string dbf = test::FileExists(dir / "Zr7.dbf") ? e2e::Slurp(dir / "Zr7.dbf") : "";
  EXPECT_TRUE(dbf.size() < 8 || (dbf[4] | dbf[5] | dbf[6] | dbf[7]) == 0)
      << "the register got a record";
  const std::string db = dir / "zr7.db";
  EXPECT_EQ(e2e::DbText(db,
                        "SELECT status, abandoned_item, station, e, n, l, register_record, "
                        "ended_utc >= started_utc FROM surveys"),
            "abandoned|4|room3/pts/2|0|0|0|NULL|1\n");
  EXPECT_EQ(e2e::DbText(db, "SELECT item, answer, moves, us >= 0 FROM answer_times ORDER BY item"),
            "1|1|0|1\n2|0|1|1\n3|1|0|1\n");
}

TEST(E2eAbandon, AnAutomaticRunEndsWithItsOwnCodeAndASignalKeepsWhatWasAnswered) {
  {
    RunDir dir;
    VTermSession s({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
    // On the instruction screen: Нет leaves it as it was, Да ends the run before item 1.
    ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {"Ntcn"}));
    ASSERT_TRUE(e2e::KeysThen(s, kShiftF10, kQuestion)) << s.ScreenText();
    s.Esc();
    ASSERT_TRUE(s.WaitUntil([&] { return s.ScreenText().find(kQuestion) == std::string::npos; }));
    EXPECT_NE(s.ScreenText().find(e2e::kInstruction), std::string::npos) << s.ScreenText();
    ASSERT_TRUE(e2e::KeysThen(s, kShiftF10, kQuestion)) << s.ScreenText();
    s.Send("l");  // Д
    EXPECT_EQ(s.Wait(), 4);
    EXPECT_EQ(e2e::DbText(dir / "zr7.db", "SELECT status, abandoned_item FROM surveys;"),
              "abandoned|1\n");
    EXPECT_EQ(e2e::DbText(dir / "zr7.db", "SELECT count(*) FROM answer_times"), "0\n");
    // Unnamed, the station is its host and its terminal.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string station = e2e::DbText(dir / "zr7.db", "SELECT station FROM surveys");
    EXPECT_EQ(station.rfind(std::string(host) + "/pts/", 0), 0u) << station;
  }
  for (int sig : {SIGTERM, SIGHUP}) {
    RunDir dir;
    VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
    ASSERT_NO_FATAL_FAILURE(ToFirstItem(s));
    ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(2)));
    ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(3)));
    s.Signal(sig);
    EXPECT_EQ(s.Wait(), 128 + sig);
    EXPECT_EQ(e2e::DbText(dir / "zr7.db", "SELECT status, abandoned_item FROM surveys"),
              "abandoned|3\n")
        << sig;
    EXPECT_EQ(e2e::DbText(dir / "zr7.db", "SELECT item FROM answer_times ORDER BY item"), "1\n2\n")
        << sig;
  }
}

TEST(E2eMouse, AClickMovesTheBarASecondOrTheInputMarkAnswersAndAHeldButtonNothing) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(ToFirstItem(s));
  s.Settle();
  // Item 1: a click on Нет moves the bar, a second one answers.
  s.Click(40, 11);
  ASSERT_TRUE(s.WaitUntil([&] { return BarOnNo(s); })) << s.ScreenText();
  EXPECT_NE(s.ScreenText().find(e2e::ItemHeader(1)), std::string::npos);
  s.Click(40, 11);
  ASSERT_TRUE(s.WaitForText(e2e::ItemHeader(2))) << s.ScreenText();
  // Item 2: a click on the "Ввод" mark answers with the bar where it is (Да).
  s.Click(76, 1);
  ASSERT_TRUE(s.WaitForText(e2e::ItemHeader(3))) << s.ScreenText();
  // Item 3: a press held on the mark answers it; the same press, still held, must not answer
  // item 4, nor its release, nor moving with it held: Down, sent after them, moves item 4's bar.
  s.MouseButton(76, 1, true);
  ASSERT_TRUE(s.WaitForText(e2e::ItemHeader(4))) << s.ScreenText();
  s.MouseMove(40, 10);
  s.MouseMove(40, 11);
  s.MouseButton(40, 11, false);
  s.Down();
  ASSERT_TRUE(s.WaitUntil([&] { return BarOnNo(s); })) << s.ScreenText();
  EXPECT_NE(s.ScreenText().find(e2e::ItemHeader(4)), std::string::npos) << s.ScreenText();
  // A click on the Да row moves the bar back; Enter answers as ever.
  s.Click(38, 10);
  ASSERT_TRUE(s.WaitUntil([&] { return BarOnYes(s); })) << s.ScreenText();
  for (int n = 4; n <= 57; ++n) {
    if (n < 57)
      ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(n + 1))) << s.ScreenText();
    else
      s.Enter();
  }
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Signal(SIGTERM);
  s.Wait();
  EXPECT_EQ(
      e2e::DbText(dir / "zr7.db",
                  "SELECT item, answer, moves FROM answer_times WHERE item <= 4 ORDER BY item"),
      "1|0|1\n2|1|0\n3|1|0\n4|1|2\n");
}

TEST(E2eMouse, TheClickThatEndsTheTemperamentTableDoesNotChooseInTheMenu) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(e2e::OpenForm(s));
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {"Ntcn"}));
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::MoveBarTo(s, 2));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Показатели :")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "меланхолик")) << s.ScreenText();
  s.Settle();
  // Pressed over the menu's second item, held while the menu comes back, then let go.
  s.MouseButton(30, 10, true);
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.MouseMove(31, 10);
  s.MouseButton(31, 10, false);
  s.Down();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 3; }, 3000)) << s.ScreenText();
  EXPECT_EQ(s.ScreenText().find("Показатели :"), std::string::npos) << "the map was re-opened";
  // A fresh click on the menu still chooses.
  s.Click(30, 9);
  ASSERT_TRUE(s.WaitForText(e2e::kPromptSurname)) << s.ScreenText();
  s.Signal(SIGTERM);
  s.Wait();
}

}  // namespace
