#include "shell/menu.hpp"

#include "tests/shell/shell_fixture.hpp"
#include "tests/support/golden_screen.hpp"

namespace shelltest {
namespace {

constexpr auto kTitle = "            ТЕСТ АЙЗЕНГА . Москва 1991"_cp;
const std::string kItems[5] = {"       Первичный опрос                     "_cp,
                               "       Вывод результатов на экран          "_cp,
                               "       Вывод результатов на печать         "_cp,
                               "       Интерпретация результатов           "_cp,
                               "           Окончание работы                "_cp};

class MenuTest : public ShellTest {
 protected:
  int16_t Run(int16_t mode, bool surveyMark = false, bool shownMark = false,
              bool printedMark = false, MenuFootnote* footnote = nullptr) {
    MainMenu(plat::Console, mode, kTitle, surveyMark, shownMark, printedMark, survey.AutoMode,
             footnote);
    return mode;
  }
  // The item whose row carries the bar.
  static int BarItem() {
    int found = 0;
    for (int i = 1; i <= 5; ++i)
      if (test::At(30, i + 9) == 0x3F) found = found ? -1 : i;
    return found;
  }
};

// Cell for cell the screen of the fixture the end-to-end tests compare the terminal with.
TEST_F(MenuTest, DrawsTheScreenOfItsFixture) {
  test::Script().Enter();
  ASSERT_EQ(Run(1), 1);
  EXPECT_EQ(test::DiffFromVideo(test::LoadScreen("menu")), "");
  EXPECT_EQ(plat::CurrentAttr(), 0x1F);
  EXPECT_FALSE(plat::MousePointerShown());
}

// The operator's line is asked again after each key: once the sender has delivered, the next
// key clears it; a changed line replaces the old one whole.
TEST_F(MenuTest, TheFootnoteFollowsItsSourceAfterEachKey) {
  struct Case {
    std::string Later;
  } cases[] = {{""}, {"Отклонено сервером: 1"_cp.str()}};
  for (const Case& c : cases) {
    test::FreshMachine();
    int asked = 0;
    MenuFootnote footnote{"Не отправлено на сервер: 3 (сервер недоступен)"_cp.str(), [&] {
                            ++asked;
                            return c.Later;
                          }};
    test::Script().ExtKey(0x50);  // Down, then Enter
    test::Script().Enter();
    Run(1, false, false, false, &footnote);
    EXPECT_GE(asked, 1);
    std::string want = c.Later;
    want.resize(79, ' ');
    EXPECT_TRUE(TextAt(1, 25, want)) << c.Later;
  }
}

TEST_F(MenuTest, MarksSelectTheMarkedTexts) {
  test::Script().Enter();
  Run(1, true, true, true);
  EXPECT_TRUE(TextAt(18, 10, "<*>    Первичный опрос                     "_cp));
  EXPECT_TRUE(TextAt(18, 11, "<*>    Вывод результатов на экран          "_cp));
  EXPECT_TRUE(TextAt(18, 12, "<*>    Вывод результатов на печать         "_cp));
  EXPECT_TRUE(TextAt(18, 13, kItems[3]));

  Start(true);
  test::Script().Enter();
  Run(1, false, true, false);
  EXPECT_TRUE(TextAt(18, 10, kItems[0]));
  EXPECT_TRUE(TextAt(18, 11, "<*>    Вывод результатов на экран          "_cp));
  EXPECT_TRUE(TextAt(18, 12, kItems[2]));
}

TEST_F(MenuTest, StartsOnTheGivenItemOrOnTheFirst) {
  struct Case {
    int16_t entry;
    int bar;
    int16_t result;
  };
  for (Case c : {Case{0, 1, 1}, Case{6, 1, 1}, Case{-1, 1, 1}, Case{300, 1, 1}, Case{1, 1, 1},
                 Case{3, 3, 3}, Case{4, 4, 4}, Case{5, 5, 0}}) {
    Start(true);
    test::Script().Enter();
    EXPECT_EQ(Run(c.entry), c.result) << c.entry;
    EXPECT_EQ(BarItem(), c.bar) << c.entry;
    EXPECT_EQ(plat::CurrentAttr(), 0x1F) << c.entry;  // also with the bar on the last item
  }
}

TEST_F(MenuTest, KeysMoveTheBarWithoutWrapping) {
  struct Case {
    const char* name;
    int16_t entry;
    void (*keys)();
    int16_t result;
  };
  const Case cases[] = {
      {"Down", 1, [] { test::Script().Down(); }, 2},
      {"P p", 1, [] { test::Script().Keys("Pp"); }, 3},
      {"Down on 5", 5, [] { test::Script().Down(); }, 0},
      {"Down x5", 1,
       [] {
         for (int i = 0; i < 5; ++i) test::Script().Down();
       },
       0},
      {"Up on 1", 1, [] { test::Script().Up(); }, 1},
      {"Up", 4, [] { test::Script().Up(); }, 3},
      {"H", 3, [] { test::Script().Key('H'); }, 2},
      {"h", 3, [] { test::Script().Key('h'); }, 2},
      {"other keys ignored", 2,
       [] {
         test::Script().Keys("xZ1 \t");
         test::Script().ExtKey(0x47);
       },
       2},
  };
  for (const Case& c : cases) {
    Start(true);
    c.keys();
    test::Script().Enter();
    EXPECT_EQ(Run(c.entry), c.result) << c.name;
    EXPECT_EQ(test::Script().Pending(), 0u) << c.name;
    int bar = c.result == 0 ? 5 : c.result;
    EXPECT_EQ(BarItem(), bar) << c.name;
  }
}

TEST_F(MenuTest, EscapeEndsWorkFromAnyItem) {
  for (int16_t entry : {1, 3, 5}) {
    Start(true);
    test::Script().Esc();
    EXPECT_EQ(Run(entry), 0) << entry;
  }
}

TEST_F(MenuTest, KeysWaitingAfterAMenuKeyAreDiscarded) {
  test::Script().Burst("PP\r");
  test::Script().Enter();
  // One Down acts; the Down and Enter that came with it are dropped; the next Enter chooses.
  EXPECT_EQ(Run(1), 2);
}

TEST_F(MenuTest, HintShowsOnF1AndSemicolon) {
  for (bool semicolon : {false, true}) {
    Start(true);
    test::FillPattern();
    if (semicolon)
      test::Script().Key(';');
    else
      test::Script().F1();
    int16_t mode = 2;
    EXPECT_THROW(MainMenu(plat::Console, mode, kTitle, false, false, false), test::ScriptExhausted);

    // Frame (12,19)-(67,22) with its title; the inside 54 x 2 in yellow on brown.
    EXPECT_EQ(test::Ch(12, 19), 0xC9);
    EXPECT_EQ(test::Ch(67, 22), 0xBC);
    EXPECT_EQ(test::At(12, 19), 0x67);
    std::string row19 = test::Text(19);
    auto pos = row19.find(" Подсказка "_cp.str());
    ASSERT_NE(pos, std::string::npos);
    EXPECT_TRUE(AttrRun(19, static_cast<int>(pos) + 1, static_cast<int>(pos) + 11, 0x60));
    std::string line1 = " При помощи клавиш  "_cp.str() + "\x18" + " и "_cp.str() + "\x19" +
                        " подведите инверсную строку"_cp.str();
    ASSERT_EQ(line1.size(), 52u);
    EXPECT_TRUE(TextAt(13, 20, line1 + "  "));
    EXPECT_TRUE(
        TextAt(13, 21, "  к  нужному режиму  работы и нажмите клавишу  ENTER"_cp.str() + "  "));
    EXPECT_TRUE(AttrRun(20, 13, 66, 0x6E));
    EXPECT_TRUE(AttrRun(21, 13, 66, 0x6E));
    EXPECT_TRUE(AttrRun(23, 14, 69, 0x07));  // shadow
    EXPECT_FALSE(plat::MousePointerShown());
  }
}

TEST_F(MenuTest, TheKeyThatClosesTheHintIsAMenuKey) {
  // Enter closes the hint and chooses; F1 closes and reopens; Down closes and moves.
  test::Script().F1();
  test::Script().Enter();
  EXPECT_EQ(Run(3), 3);
  EXPECT_EQ(test::Ch(13, 20), 0xB0);  // the hint's cells are given back
  EXPECT_EQ(test::At(13, 20), 0x0F);
  EXPECT_EQ(TopWindow, nullptr);

  Start(true);
  test::Script().F1();
  test::Script().F1();
  test::Script().Key(';');
  test::Script().Down();
  test::Script().Enter();
  EXPECT_EQ(Run(1), 2);
  EXPECT_EQ(TopWindow, nullptr);
  EXPECT_EQ(plat::CurrentAttr(), 0x1F);
}

TEST_F(MenuTest, HoverMakesAnItemCurrentAndAPressChoosesIt) {
  // Resting on item 3 (0-based row 11) makes it current; Enter chooses it.
  test::Script().MouseAt(30, 11);
  test::Script().Enter();
  EXPECT_EQ(Run(1), 3);

  // A press chooses at once, with no key.
  Start(true);
  test::Script().MouseAt(30, 12, 1);
  EXPECT_EQ(Run(1), 4);
  EXPECT_FALSE(plat::MousePointerShown());

  // The corners of the hit area: columns 18..59, rows 9..13 (0-based).
  struct Case {
    int col, row;
    int16_t result;
  };
  for (Case c : {Case{18, 9, 1}, Case{59, 13, 0}, Case{59, 11, 3}, Case{18, 12, 4}}) {
    Start(true);
    test::Script().MouseAt(c.col, c.row, 1);
    EXPECT_EQ(Run(2), c.result) << c.col << "," << c.row;
  }
}

TEST_F(MenuTest, PressOutsideTheItemsDoesNothing) {
  struct Case {
    int col, row;
  };
  for (Case c : {Case{17, 10}, Case{60, 10}, Case{30, 8}, Case{30, 14}, Case{0, 0}, Case{79, 24}}) {
    Start(true);
    test::Script().MouseAt(c.col, c.row, 1);
    test::Script().Down();
    test::Script().Enter();
    EXPECT_EQ(Run(2), 3) << c.col << "," << c.row;
  }
  // A click off the items that the menu has not read yet is not made on an item by what
  // comes with it: a move onto item 4, or Up, which takes the pointer to item 1.
  Start(true);
  test::Script().ClickAt(5, 5);
  test::Script().MouseAt(30, 12);
  test::Script().Join();
  test::Script().Up();
  test::Script().Enter();
  EXPECT_EQ(Run(2), 3);
  EXPECT_EQ(test::Script().Pending(), 0u);
  Start(true);
  test::Script().Key('x');  // the menu then waits for a key, so Up is read before the click
  test::Script().Up();
  test::Script().ClickAt(5, 5);
  test::Script().Join();
  test::Script().Down();
  test::Script().Enter();
  EXPECT_EQ(Run(2), 2);
  EXPECT_EQ(test::Script().Pending(), 0u);
}

TEST_F(MenuTest, BarMovedByKeysTakesThePointerAlong) {
  // The pointer rests on item 3; Down moves bar and pointer to item 4, so hovering does not
  // pull the bar back.
  test::Script().MouseAt(30, 11);
  test::Script().Down();
  test::Script().Enter();
  EXPECT_EQ(Run(1), 4);
  int col = 0, row = 0;
  plat::MousePointerCell(col, row);
  EXPECT_EQ(col, 30);
  EXPECT_EQ(row, 12);
}

TEST_F(MenuTest, MouseIsIgnoredWhileWaitingForAMenuKey) {
  // After an unused key the menu reads keys only: a press on item 4 does not choose.
  test::Script().Key('x');
  test::Script().MouseAt(30, 12, 1);
  test::Script().Enter();
  EXPECT_EQ(Run(1), 1);
}

TEST_F(MenuTest, WorksWithoutAMouse) {
  Start(false);
  test::Script().MouseAt(30, 12, 1);
  test::Script().Down();
  test::Script().Enter();
  EXPECT_EQ(Run(1), 2);
}

TEST_F(MenuTest, AutomaticRunAnswersOneTwoZeroThenAsks) {
  survey.AutoMode = 1;
  test::FillPattern();
  const std::string before = test::Snapshot();
  for (int16_t want : {1, 2, 0}) {
    plat::SetAttr(0x71);
    EXPECT_EQ(Run(3, true, true, true), want);
    EXPECT_EQ(plat::CurrentAttr(), 0x1E);
    EXPECT_EQ(test::Snapshot(), before);
  }
  EXPECT_EQ(AutoStep, 3);
  test::Script().Down();
  test::Script().Enter();
  EXPECT_EQ(Run(3), 4);
  EXPECT_EQ(AutoStep, 3);
  EXPECT_TRUE(TextAt(17, 16, "╚═══════════════════════════════════════════╝"_cp));
}

}  // namespace
}  // namespace shelltest
