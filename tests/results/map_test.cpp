/*
 * Checks the drawn map, its closing indicator line and the score bands behind it, both on a
 * scripted screen and in a text file. A test fills the fixture's survey with scores and a sex,
 * then either draws it with ShowMapScreen and reads back characters, colours and cursor, or writes
 * it through ToFile and takes the block apart. Expected map rows come from one shared picture with
 * a few changed cells, so screen and file are held to the same drawing. A sweep over the scores
 * rebuilds the indicator line from ScaleLevel, whose bands have their own table.
 */
#include "results/map.hpp"

#include <gtest/gtest.h>

#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/files.hpp"
#include "results/levels.hpp"
#include "results/temperament.hpp"
#include "tests/results/results_support.hpp"
#include "tests/support/machine.hpp"

using rtest::MapChange;
using rtest::Mark;

namespace {

// Blue background in the high half of a text attribute; the low half is the foreground, so kBlue |
// 14 is 0x1E, yellow on blue.
constexpr uint8_t kBlue = 0x10;

class MapTest : public ::testing::Test {
 protected:
  // Also called by hand inside a loop to start a case on a clean screen. It empties the survey, so
  // Scores must come after it.
  void SetUp() override {
    test::FreshMachine();
    survey = Protocol{};
    plat::SetAttr(kBlue | 14);
    plat::ClearWindow();
  }
  // The sex arrives as one CP866 byte, the form ScaleLevel takes, while the survey keeps it as
  // UTF-8 text, hence the conversion.
  void Scores(int e, int n, int l, char sex = kSexMale) {
    survey.Scores = {static_cast<int16_t>(e), static_cast<int16_t>(n), static_cast<int16_t>(l)};
    survey.Sex = cp866::ToUtf8(std::string(1, sex));
  }
  // The block as a file would receive it.
  std::string ToFile() {
    // The file name is relative, so it belongs to this temporary folder, which lives until Slurp
    // has read the closed file back.
    rtest::TempCwd cwd;
    EXPECT_TRUE(cwd.ok());
    plat::TextFile f;
    EXPECT_EQ(plat::TextRewrite(f, "map.txt"), 0);
    WriteEysenckMap(f, survey);
    plat::TextClose(f);
    return rtest::Slurp("map.txt");
  }
  Protocol survey;  // the scores and the sex the map is drawn for
  // Takes what follows the last line end. It needs a block with at least one CR LF and none after
  // the indicator line, otherwise the result is not that line.
  static std::string IndicatorOf(const std::string& block) {
    return block.substr(block.rfind("\r\n") + 2);
  }
};

// One pair of scores and the cells in which its map differs from the unmarked picture.
struct MarkCase {
  int e, n;
  std::vector<MapChange> changes;
};

// Compares characters and colours over the whole map area. Map row r is on screen row r + 1 and
// map position p in column p + 5, so row 1, position 1 is the cell at column 6, row 2. Text takes
// the row first, At takes the column first.
TEST_F(MapTest, MarkOnTheConsoleCellByCell) {
  const MarkCase cases[] = {
      {18, 18, Mark(9, 35, 40, 40, 10, 11)},
      {6, 4, Mark(16, 28, 33, 28, 13, 15)},
      {11, 13, {{11, 34, rtest::kDot}, {12, 34, ':'}}},
      {20, 12, Mark(12, 34, 42)},
      {12, 12, Mark(12, 34, 34)},
      {0, 0, Mark(18, 22, 33, 22, 13, 17)},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE("E=" + std::to_string(c.e) + " N=" + std::to_string(c.n));
    SetUp();
    Scores(c.e, c.n, 9);  // L level 1 keeps the indicator line within one row
    ShowMapScreen(survey);
    EXPECT_EQ(test::Text(1, 1, 16), "   КАРТА АЙЗЕНГА"_cp.str());
    EXPECT_EQ(test::At(4, 1), kBlue | 14);
    std::vector<std::string> want = rtest::Picture(c.changes);
    std::vector<std::string> base = rtest::Picture();
    for (int r = 1; r <= 23; ++r) {
      EXPECT_EQ(test::Text(r + 1, 1, 5), "     ") << "row " << r;
      EXPECT_EQ(test::Text(r + 1, 6, 75), want[r - 1])
          << "map row " << r << ": " << test::Utf8Row(r + 1, 6, 75);
      EXPECT_EQ(test::Text(r + 1, 76, 80), "     ");
      for (int p = 1; p <= 70; ++p) {
        // A cell counts as marked when its character differs from the unmarked picture: marked
        // cells must be bright white (15), the rest light grey (7). A mark that repeats the
        // character already there would be expected in grey.
        bool marked = want[r - 1][p - 1] != base[r - 1][p - 1];
        // A fatal check, so one wrong colour ends the test instead of reporting up to 1610 cells
        // for each case.
        ASSERT_EQ(test::At(p + 5, r + 1), kBlue | (marked ? 15 : 7)) << "row " << r << " pos " << p;
      }
    }
  }
}

TEST_F(MapTest, IndicatorLineOnTheLastRow) {
  Scores(15, 9, 3, kSexFemale);
  ShowMapScreen(survey);
  // A woman's 15, 9 and 3 give levels 5, 1 and 3. The fixed text and the three-wide numbers take
  // 42 characters and the words 10, 9 and 9, which makes 70.
  std::string line = "       Показатели : Е = 15(высокий) , Н =  9(низкий) , Д =  3(средний)"_cp;
  ASSERT_EQ(line.size(), 70u);
  EXPECT_EQ(test::Text(25, 1, 70), line) << test::Utf8Row(25);
  EXPECT_EQ(test::Text(25, 71, 80), std::string(10, ' '));
  EXPECT_EQ(test::At(1, 25), kBlue | 14);
  EXPECT_EQ(test::At(70, 25), kBlue | 14);
  EXPECT_EQ(test::CursorCol(), 71);
  EXPECT_EQ(test::CursorRow(), 25);
  // The map itself is drawn in 7 and 15, so this shows that the caller's colour is put back
  // afterwards.
  EXPECT_EQ(plat::CurrentAttr(), kBlue | 14);
  EXPECT_EQ(test::Text(1, 1, 16), "   КАРТА АЙЗЕНГА"_cp.str()) << "nothing scrolled";
}

// Row 25 is the bottom row, so a line that ran past its last column would scroll the title away.
// The line is therefore held to 79 characters, which leaves the cursor in column 80.
TEST_F(MapTest, ALongIndicatorLineGivesUpItsSpacesAndTheMapStaysOnScreen) {
  Scores(11, 14, 5);  // levels 2, 4, 2: the longest line, 90 characters as it was
  ShowMapScreen(survey);
  // Eleven blanks go to bring 90 down to 79: the seven leading ones, one before each of the three
  // numbers, and the one at the end.
  std::string line =
      "Показатели : Е =11(ниже среднего) , Н =14(выше среднего) , Д = 5(ниже среднего)"_cp;
  ASSERT_EQ(line.size(), 79u);
  EXPECT_EQ(test::Text(1, 1, 16), "   КАРТА АЙЗЕНГА"_cp.str()) << "nothing scrolled";
  EXPECT_EQ(test::Text(2, 6, 75), rtest::Picture()[0]);
  EXPECT_EQ(test::Text(25, 1, 79), line) << test::Utf8Row(25);
  EXPECT_EQ(test::CursorCol(), 80);
  EXPECT_EQ(test::CursorRow(), 25);

  // The pair the station met first: E and Д both "выше среднего"; leading spaces go first.
  Scores(15, 9, 3, kSexMale);
  // The first drawing left the cursor in column 80 of row 25, so the window is cleared to start
  // again from the top. A man's 15, 9, 3 give levels 4, 1, 4 and 42 + 16 + 9 + 16 = 83 characters;
  // dropping four of the seven leading blanks is enough.
  plat::ClearWindow();
  ShowMapScreen(survey);
  EXPECT_EQ(test::Text(1, 1, 16), "   КАРТА АЙЗЕНГА"_cp.str());
  EXPECT_EQ(
      test::Text(25, 1, 79),
      "   Показатели : Е = 15(выше среднего) , Н =  9(низкий) , Д =  3(выше среднего) "_cp.str());
}

TEST_F(MapTest, IndicatorLineLength) {
  struct Case {
    int e, n, l;
    char sex;
    std::size_t length;
  };
  // The expected length is 42 plus the words, which take 9, 16, 9, 16 and 10 characters for levels
  // 1 to 5, blanks included. Levels 4, 5, 5 give 42 + 16 + 10 + 10 = 78.
  const Case cases[] = {
      {13, 5, 4, kSexMale, 69},     // levels 3, 1, 3
      {15, 9, 3, kSexFemale, 70},   // 5, 1, 3
      {14, 17, 2, kSexMale, 78},    // 4, 5, 5: one long word still fits
      {12, 18, 9, kSexFemale, 76},  // 3, 4, 1
      {11, 14, 4, kSexMale, 79},    // 2, 4, 3: 83 as it was, four leading spaces gone
      {11, 14, 5, kSexMale, 79},    // 2, 4, 2: 90 as it was
  };
  for (const Case& c : cases) {
    Scores(c.e, c.n, c.l, c.sex);
    std::string line = IndicatorOf(ToFile());
    EXPECT_EQ(line.size(), c.length) << cp866::ToUtf8(line);
  }
  // Every score either sex can reach: one row, and the short lines exactly as they were.
  for (char sex : {kSexMale, kSexFemale})
    for (int16_t e = 0; e <= 24; ++e)
      for (int16_t n = 0; n <= 24; ++n)
        for (int16_t l = 0; l <= 9; ++l) {
          // The loops make 2 * 25 * 25 * 10 = 12500 lines. This calls IndicatorLine directly,
          // without a file for each one.
          const std::string line = IndicatorLine({e, n, l}, sex);
          ASSERT_LE(line.size(), kIndicatorRoom) << e << " " << n << " " << l;
          // The line before any shortening, put together from the same level words.
          std::string natural = "       Показатели : Е ="_cp.str();
          // Pads a number to three places, so 9 becomes two blanks and a 9. It needs at most three
          // digits, because the unsigned subtraction would wrap for more.
          auto num = [](int v) {
            std::string t = std::to_string(v);
            return std::string(3 - t.size(), ' ') + t;
          };
          natural += num(e) + std::string(LevelWord(ScaleLevel(Scale::E, e, sex))) +
                     ", Н ="_cp.str() + num(n) +
                     std::string(LevelWord(ScaleLevel(Scale::N, n, sex))) + ", Д ="_cp.str() +
                     num(l) + std::string(LevelWord(ScaleLevel(Scale::L, l, sex)));
          if (natural.size() <= kIndicatorRoom) {
            ASSERT_EQ(line, natural);
          } else {
            // Only blanks were given up, never a letter or a digit.
            std::string a, b;
            // Both lines are stripped of blanks before they are compared, so it does not matter
            // which blanks were dropped.
            for (char ch : line)
              if (ch != ' ') a += ch;
            for (char ch : natural)
              if (ch != ' ') b += ch;
            ASSERT_EQ(a, b);
          }
        }
}

TEST_F(MapTest, FileFormOfTheBlock) {
  Scores(18, 18, 3);
  std::string block = ToFile();
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = block.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(block.substr(from, at - from));
  // The title and 23 map rows each end in CR LF.
  ASSERT_EQ(lines.size(), 24u) << "24 line ends";
  EXPECT_EQ(
      block.substr(from),
      "       Показатели : Е = 18(высокий) , Н = 18(высокий) , Д =  3(выше среднего) "_cp.str())
      << "the indicator line ends the block without a line end";
  EXPECT_EQ(lines[0], "   КАРТА АЙЗЕНГА"_cp.str());
  // The same changed cells as the first console case, which has the same E and N.
  std::vector<std::string> want = rtest::Picture(Mark(9, 35, 40, 40, 10, 11));
  for (int r = 1; r <= 23; ++r) {
    EXPECT_EQ(lines[r].size(), 75u);
    EXPECT_EQ(lines[r], "     " + want[r - 1]) << "map row " << r;
  }
  // Map row 12 is the middle one of 23. Its arrowheads are bytes below 0x20 and must reach the
  // file unchanged; index 5 is map position 1 and index 72 is position 68.
  EXPECT_EQ(lines[12][5], '\x11');
  EXPECT_EQ(lines[12][72], '\x10');

  // The console receives the same characters.
  ShowMapScreen(survey);
  for (int y = 1; y <= 24; ++y)
    EXPECT_EQ(test::Text(y, 1, static_cast<int>(lines[y - 1].size())), lines[y - 1]) << "row " << y;
}

// The rows sit on both sides of the band edges: a man's E of 10 is level 1, 11 is level 2 and 13
// alone is level 3. L runs the other way, so a low score gives a high level.
TEST(ScaleLevel, BandsByScaleAndSex) {
  struct Band {
    Scale scale;
    char sex;
    int score, level;
  };
  const Band bands[] = {
      {Scale::E, kSexMale, 0, 1},
      {Scale::E, kSexMale, 10, 1},
      {Scale::E, kSexMale, 11, 2},
      {Scale::E, kSexMale, 12, 2},
      {Scale::E, kSexMale, 13, 3},
      {Scale::E, kSexMale, 14, 4},
      {Scale::E, kSexMale, 16, 4},
      {Scale::E, kSexMale, 17, 5},
      {Scale::E, kSexMale, 24, 5},
      {Scale::E, kSexFemale, 8, 1},
      {Scale::E, kSexFemale, 9, 2},
      {Scale::E, kSexFemale, 11, 2},
      {Scale::E, kSexFemale, 12, 3},
      {Scale::E, kSexFemale, 13, 4},
      {Scale::E, kSexFemale, 14, 4},
      {Scale::E, kSexFemale, 15, 5},
      {Scale::N, kSexMale, 9, 1},
      {Scale::N, kSexMale, 10, 2},
      {Scale::N, kSexMale, 11, 2},
      {Scale::N, kSexMale, 12, 3},
      {Scale::N, kSexMale, 13, 3},
      {Scale::N, kSexMale, 14, 4},
      {Scale::N, kSexMale, 16, 4},
      {Scale::N, kSexMale, 17, 5},
      {Scale::N, kSexFemale, 0, 1},
      {Scale::N, kSexFemale, 11, 1},
      {Scale::N, kSexFemale, 12, 2},
      {Scale::N, kSexFemale, 14, 2},
      {Scale::N, kSexFemale, 15, 3},
      {Scale::N, kSexFemale, 17, 3},
      {Scale::N, kSexFemale, 18, 4},
      {Scale::N, kSexFemale, 19, 4},
      {Scale::N, kSexFemale, 20, 5},
      {Scale::L, kSexMale, 9, 1},
      {Scale::L, kSexMale, 6, 1},
      {Scale::L, kSexMale, 5, 2},
      {Scale::L, kSexMale, 4, 3},
      {Scale::L, kSexMale, 3, 4},
      {Scale::L, kSexMale, 2, 5},
      {Scale::L, kSexMale, 0, 5},
      {Scale::L, kSexFemale, 5, 1},
      {Scale::L, kSexFemale, 4, 2},
      {Scale::L, kSexFemale, 3, 3},
      {Scale::L, kSexFemale, 2, 4},
      {Scale::L, kSexFemale, 1, 5},
      {Scale::L, kSexFemale, 0, 5},
      // Anything but "М" takes the women's norms.
      {Scale::E, 0, 12, 3},
      {Scale::N, 'M', 20, 5},
      {Scale::L, 0, 5, 1},
  };
  for (const Band& b : bands)
    EXPECT_EQ(ScaleLevel(b.scale, b.score, b.sex), b.level)
        << "scale " << static_cast<int>(b.scale) << " sex " << static_cast<int>(b.sex) << " score "
        << b.score;
}

TEST_F(MapTest, LevelWordsHaveNoFill) {
  const char* words[] = {"(низкий) ", "(ниже среднего) ", "(средний)", "(выше среднего) ",
                         "(высокий) "};
  for (int level = 1; level <= 5; ++level) {
    plat::ClearWindow();
    WriteLevelWord(plat::Console, level);
    std::string want = cp866::FromUtf8(words[level - 1]);
    EXPECT_EQ(test::Text(1, 1, static_cast<int>(want.size())), want);
    // On a cleared row an unwritten blank looks the same as a written one, so only the cursor
    // proves the closing blank. The first word has 9 characters with its blank and must leave the
    // cursor in column 10.
    EXPECT_EQ(test::CursorCol(), static_cast<int>(want.size()) + 1);
  }
  plat::ClearWindow();
  // Levels outside 1 to 5 write nothing, so the cursor stays where the clearing put it.
  WriteLevelWord(plat::Console, 0);
  WriteLevelWord(plat::Console, 6);
  EXPECT_EQ(test::CursorCol(), 1);
}

}  // namespace
