// The station in a pseudo-terminal: the first menu as a person sees it, the bar under the keys
// and the mouse, and terminals of other sizes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::Diff;
using e2e::MenuScreen;
using e2e::Pointer;
using e2e::RunDir;
using test::VTermSession;

// The menu places the pointer at the left edge of the current item's row.
e2e::Grid MenuWithPointer(int current, int col, int row) {
  e2e::Grid g = MenuScreen(current);
  Pointer(g, col, row);
  return g;
}

TEST(E2eMenu, FirstScreenCellForCell) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  e2e::Grid want = MenuWithPointer(1, 18, 9);
  ASSERT_TRUE(e2e::WaitForScreen(s, want)) << Diff(s, want) << s.ScreenText();
  s.Settle();
  EXPECT_EQ(Diff(s, want), "");
  EXPECT_TRUE(s.AltScreen());
  EXPECT_NE(s.MouseMode(), 0);
  EXPECT_FALSE(s.CursorVisible()) << "the cursor is hidden, not parked in a corner";
  // Light grey on black for the shadow, as its own palette entry, not the terminal's theme.
  EXPECT_EQ(s.At(61, 10).fg.index, 248);
  EXPECT_EQ(s.At(61, 10).text, "░");
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_FALSE(s.AltScreen());
}

TEST(E2eMenu, DownAndUpMoveTheBar) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 1; }));
  // Each key is read alone (the menu drops keys typed ahead), so wait for every move.
  const struct {
    const char* key;
    int item;
  } steps[] = {{"\x1b[B", 2}, {"\x1b[B", 3}, {"\x1b[B", 4}, {"\x1b[B", 5}, {"\x1b[B", 5},
               {"\x1b[A", 4}, {"\x1bOA", 3}, {"\x1bOB", 4}, {"h", 3},      {"P", 4}};
  for (const auto& st : steps) {
    s.Send(st.key);
    ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == st.item; }, 3000))
        << "after " << st.key + 1 << " want item " << st.item << "\n"
        << s.ScreenText();
    s.Settle();
    ASSERT_EQ(e2e::BarItem(s), st.item);
  }
  // The pointer follows the bar: the whole screen is the menu with item 4 current.
  s.Settle();
  e2e::Grid want = MenuWithPointer(4, 18, 12);
  EXPECT_EQ(Diff(s, want), "");
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);
}

TEST(E2eMenu, HoverHighlightsAndClickChooses) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Settle();
  // Motion with no button over item 4 (screen row 13), then away from the items.
  s.Send("\x1b[<35;30;13M");
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 4; }, 3000)) << s.ScreenText();
  s.Send("\x1b[<35;5;20M");
  s.Settle();
  EXPECT_EQ(Diff(s, MenuWithPointer(4, 4, 19)), "");
  // A press outside the items does nothing.
  s.Send("\x1b[<0;5;20M\x1b[<0;5;20m");
  s.Settle();
  EXPECT_EQ(e2e::BarItem(s), 4);
  EXPECT_FALSE(s.Exited());
  // Pressing over item 5 ends the run.
  s.Send("\x1b[<35;40;14M");
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 5; }, 3000)) << s.ScreenText();
  s.Send("\x1b[<0;40;14M");
  s.Settle();
  s.Send("\x1b[<0;40;14m");
  EXPECT_EQ(s.Wait(), 0);
}

TEST(E2eMenu, LibvtermMouseReportsAreUnderstoodToo) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Settle();
  s.MouseMove(25, 10);  // item 2, 0-based row 10
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 2; }, 3000)) << s.ScreenText();
  s.MouseButton(25, 13, true);  // item 5
  s.Settle();
  s.MouseButton(25, 13, false);
  EXPECT_EQ(s.Wait(), 0);
}

TEST(E2eSize, LargerTerminalShowsTheScreenCentred) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 100, 40, {}, dir.path());
  const int offCol = 10, offRow = 7;
  e2e::Grid want = MenuWithPointer(1, 18, 9);
  ASSERT_TRUE(e2e::WaitForScreen(s, want, offCol, offRow))
      << Diff(s, want, offCol, offRow) << s.ScreenText();
  s.Settle();
  EXPECT_EQ(Diff(s, want, offCol, offRow), "");
  // Around it: nothing drawn.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      if (x >= offCol && x < offCol + 80 && y >= offRow && y < offRow + 25) continue;
      VTermSession::Cell c = s.At(x, y);
      ASSERT_EQ(c.text, " ") << "col " << x << " row " << y;
      ASSERT_TRUE(c.bg.isDefault) << "col " << x << " row " << y;
    }
  // The mouse counts from the screen's own corner: item 5 is terminal row 7 + 14.
  s.Send("\x1b[<35;40;21M");
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s, offCol, offRow) == 5; }, 3000))
      << s.ScreenText();
  s.Send("\x1b[<0;40;21M");
  s.Settle();
  s.Send("\x1b[<0;40;21m");
  EXPECT_EQ(s.Wait(), 0);
}

const std::string kEnlarge = "Увеличьте окно терминала до 80x25";

TEST(E2eSize, SmallTerminalAsksToEnlargeThenShowsTheMenu) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 70, 20, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(kEnlarge)) << s.ScreenText();
  s.Settle();
  auto text = [&](int y) { return s.Row(y).substr(0, s.Row(y).find_last_not_of(' ') + 1); };
  // The request, then the ways to get the size.
  const std::string lines[] = {kEnlarge + " (70x20)",
                               "",
                               "Растяните окно или перед запуском дайте команду",
                               "  resize -s 25 80",
                               "tmux:   Ctrl-b :resize-window -x 80 -y 25",
                               "screen: Ctrl-a :width -w 80 25"};
  for (int y = 0; y < 20; ++y) EXPECT_EQ(text(y), y < 6 ? lines[y] : "") << "row " << y;
  // Keys typed blind do nothing: Esc would end the run.
  s.Esc();
  s.Settle();
  EXPECT_FALSE(s.Exited());
  s.Resize(80, 25);
  e2e::Grid want = MenuWithPointer(1, 18, 9);
  ASSERT_TRUE(e2e::WaitForScreen(s, want)) << Diff(s, want) << s.ScreenText();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);
}

TEST(E2eSize, ShrinkingAndGrowingAgainLosesNothing) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Down();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 2; }, 3000));
  s.Settle();
  s.Resize(60, 20);
  ASSERT_TRUE(s.WaitForText(kEnlarge)) << s.ScreenText();
  s.Resize(90, 30);
  e2e::Grid want = MenuWithPointer(2, 18, 10);
  ASSERT_TRUE(e2e::WaitForScreen(s, want, 5, 2)) << Diff(s, want, 5, 2) << s.ScreenText();
  s.Resize(80, 25);
  ASSERT_TRUE(e2e::WaitForScreen(s, want)) << Diff(s, want) << s.ScreenText();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);
}

// A fixture that loaded short or wrong would make every screen test check less than it says.
TEST(E2eScreenFixture, MalformedFixturesAreRefusedNamingTheLine) {
  auto fixture = [](int cellRows, int attrRows, const std::string& attrRow,
                    const std::string& legend, const std::string& cellRow = "░ x") {
    std::string f = "# comment\n--- screen\n";
    for (int y = 0; y < cellRows; ++y) f += cellRow + "\n";
    f += "--- attributes\n";
    for (int y = 0; y < attrRows; ++y) f += attrRow + "\n";
    return f + "--- legend\n" + legend;
  };
  const std::string good(80, 'a'), legend = "a 1F white on blue\n";
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // part of the error; "" when the fixture is good
  };
  const Case cases[] = {
      {"good", fixture(25, 25, good, legend), ""},
      {"24 attribute rows", fixture(25, 24, good, legend), "t: want 25 rows"},
      {"26 screen rows", fixture(26, 25, good, legend), "t:28: more than 25 rows"},
      {"short attribute row", fixture(25, 25, good.substr(1), legend), "row 1 is not 80 wide"},
      {"letter not in the legend", fixture(25, 25, good, "b 1F\n"), "letter 'a' is not in"},
      {"legend not hex", fixture(25, 25, good, "a 1G\n"), "t:55: a legend line"},
      {"legend glued text", fixture(25, 25, good, "a 1Fx\n"), "t:55: a legend line"},
      {"wide screen row", fixture(25, 25, good, legend, e2e::Repeat("░", 81)), "wider than 80"},
      {"text before the screen", "stray\n" + fixture(25, 25, good, legend), "t:1: text before"},
      {"unknown section", fixture(25, 25, good, legend) + "--- colours\n", "unknown section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.text);
    if (!*c.message) {
      e2e::Grid g = e2e::ParseScreen(in, "t");
      EXPECT_EQ(g[0][0].ch, "░");
      EXPECT_EQ(g[24][1].ch, " ");
      EXPECT_EQ(g[0][2].ch, "x");
      EXPECT_EQ(g[0][3].ch, " ") << "a short row ends in spaces";
      EXPECT_EQ(g[24][79].attr, 0x1F);
      continue;
    }
    try {
      e2e::ParseScreen(in, "t");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Two long level words (E 15 and Д 3 "выше среднего" for a man) once made the indicator
// line 83 characters: it wrapped, scrolled the map up and took its title away.
TEST(E2eScreen, TheMapKeepsItsTitleWhenTwoLevelWordsAreLong) {
  RunDir dir;
  VTermSession s({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {"Ntcn", "", "", "v"}));
  ASSERT_NO_FATAL_FAILURE(
      e2e::AnswerItems(s, "111121111112112112121122121221222222122211222221221221222"));
  ASSERT_TRUE(s.WaitForText("Показатели :")) << s.ScreenText();
  s.Settle();
  EXPECT_EQ(s.Row(0, 0, 15), "   КАРТА АЙЗЕНГА") << s.ScreenText();
  EXPECT_EQ(s.Row(24, 0, 79),
            "   Показатели : Е = 15(выше среднего) , Н =  9(низкий) , Д =  3(выше среднего)  ");
  s.Enter();
  ASSERT_TRUE(s.WaitForText("меланхолик")) << s.ScreenText();
  s.Enter();
  EXPECT_EQ(s.Wait(), 0);
}

// A folder whose second letter is "h" ("shared/") is a folder, not a request for help.
TEST(E2eScreen, AFolderEndingInASlashIsNeverTheHelpScreen) {
  RunDir dir;
  ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0700), 0);
  VTermSession s({e2e::Station(), "shared/", "/AUTO"}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kPromptSurname)) << s.ScreenText();
  EXPECT_EQ(s.ScreenText().find("Экспресс"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {"Ntcn"}));
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_TRUE(s.WaitForText("Показатели :")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "меланхолик")) << s.ScreenText();
  s.Enter();
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_TRUE(test::FileExists(dir / "shared/zr7.db"));
}

// WCAG 2 relative luminance and contrast ratio of two colours as the terminal got them.
double Luminance(const VTermSession::Colour& c) {
  auto lin = [](int v) {
    double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
double Contrast(const VTermSession::Colour& a, const VTermSession::Colour& b) {
  double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
// The lowest contrast of any cell that shows a character, and where it is.
double WorstText(const VTermSession& s, std::string& where) {
  double worst = 100;
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) {
      const VTermSession::Cell c = s.At(col, row);
      if (c.text == " ") continue;
      double r = Contrast(c.fg, c.bg);
      if (r < worst) {
        worst = r;
        where = std::to_string(col) + "," + std::to_string(row) + " '" + c.text + "'";
      }
    }
  return worst;
}

TEST(E2eTheme, HighContrastReachesFourAndAHalfAndTheCursorFollowsTheBar) {
  struct Case {
    bool contrast;
  };
  for (Case c : {Case{false}, Case{true}}) {
    RunDir dir;
    VTermSession::Env env = {{"COLORTERM", "truecolor"}};
    if (c.contrast) env.push_back({"ZR7_THEME", "contrast"});
    VTermSession s({e2e::Station()}, 80, 25, env, dir.path());
    ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
    s.Settle();
    std::string where;
    const double menu = WorstText(s, where);
    // The bar stays apart from the other items either way.
    EXPECT_NE(s.At(30, 9).bg, s.At(30, 10).bg) << c.contrast;
    if (c.contrast) {
      EXPECT_GE(menu, 4.5) << "menu, at " << where;
      EXPECT_TRUE(s.CursorVisible());
      EXPECT_EQ(s.CursorCol(), 17);
      EXPECT_EQ(s.CursorRow(), 9);
      s.Down();
      EXPECT_TRUE(s.WaitUntil([&] { return s.CursorRow() == 10; })) << "the cursor follows";
      s.Up();
      ASSERT_TRUE(s.WaitUntil([&] { return s.CursorRow() == 9; }));
    } else {
      // The colours as they have always been: the bar is white on cyan, about 2.7:1.
      EXPECT_LT(menu, 3.0) << where;
      EXPECT_FALSE(s.CursorVisible());
    }
    s.Enter();
    ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {"Ntcn"}));
    ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(1))) << s.ScreenText();
    s.Settle();
    const double item = WorstText(s, where);
    if (c.contrast) {
      EXPECT_GE(item, 4.5) << "item screen, at " << where;
      EXPECT_TRUE(s.CursorVisible());
      EXPECT_EQ(s.CursorCol(), 38);
      EXPECT_EQ(s.CursorRow(), 10);
      s.Down();
      EXPECT_TRUE(s.WaitUntil([&] { return s.CursorRow() == 11; }));
    } else {
      EXPECT_LT(item, 3.0) << where;  // the answer bar: white on light grey, about 2.4:1
      EXPECT_FALSE(s.CursorVisible());
    }
    s.Signal(SIGTERM);
    s.Wait();
  }
}

TEST(E2eViewer, PgUpUpAndBackspaceGoBackAPage) {
  RunDir dir;
  e2e::Spit(dir / "zr7.int", "PAGE-ONE\r\n#PAGE-TWO\r\n#PAGE-THREE\r\n#");
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::MoveBarTo(s, 4));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "PAGE-ONE")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, " ", "PAGE-TWO")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, " ", "PAGE-THREE")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\x1b[5~", "PAGE-TWO")) << s.ScreenText();  // PgUp
  ASSERT_TRUE(e2e::KeysThen(s, "\x7f", "PAGE-ONE")) << s.ScreenText();     // Backspace
  ASSERT_TRUE(e2e::KeysThen(s, " ", "PAGE-TWO")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\x1b[A", "PAGE-ONE")) << s.ScreenText();  // Up
  s.Esc();
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);
}

}  // namespace
