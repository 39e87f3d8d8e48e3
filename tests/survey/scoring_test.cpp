/*
 * Checks the scoring of a 57-item questionnaire from two sides: the totals ScoreScales gives for
 * whole answer sheets, and the ScoringKey table it is compared with. The scoring tests build their
 * answers from ScoringKey itself, so by themselves they could not tell a wrong key entry from a
 * right one in every case. The two key tests close that gap by comparing the table with two
 * separately written copies, one grouped by scale and one laid out by item number.
 */
#include "survey/scoring.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Swaps the two answer codes, 1 for yes and 2 for no, so the result always differs from a key of 1
// or 2.
int16_t Against(int16_t keyed) { return keyed == 1 ? 2 : 1; }

struct ScoreCase {
  const char* name;
  int mode;  // 1 all yes, 2 all no, 3 keyed, 4 against the key, 0 unanswered
  int16_t e, n, l;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScoreCase.
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class ScoreScalesTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreScalesTest, CountsKeyedAnswers) {
  const ScoreCase& c = GetParam();
  ItemResponses items{};
  for (int i = 1; i <= 57; ++i) {
    int16_t keyed = ScoringKey[i].keyed;
    switch (c.mode) {
      case 1:
        items[i].Answer = static_cast<uint8_t>(1);
        break;
      case 2:
        items[i].Answer = static_cast<uint8_t>(2);
        break;
      case 3:
        items[i].Answer = static_cast<uint8_t>(keyed);
        break;
      case 4:
        items[i].Answer = static_cast<uint8_t>(Against(keyed));
        break;
      default:
        items[i].Answer = static_cast<uint8_t>(0);
        break;
    }
  }
  const ScaleScores scores = ScoreScales(items);
  EXPECT_EQ(scores.E, c.e) << c.name;
  EXPECT_EQ(scores.N, c.n) << c.name;
  EXPECT_EQ(scores.L, c.l) << c.name;
}

// The first two rows split each scale's maximum by key direction: E 15 + 9 = 24, N 24 + 0 = 24, L
// 3 + 6 = 9.
INSTANTIATE_TEST_SUITE_P(Cases, ScoreScalesTest,
                         ::testing::Values(ScoreCase{"all yes", 1, 15, 24, 3},
                                           ScoreCase{"all no", 2, 9, 0, 6},
                                           ScoreCase{"keyed", 3, 24, 24, 9},
                                           ScoreCase{"against key", 4, 0, 0, 0},
                                           ScoreCase{"unanswered", 0, 0, 0, 0}));

TEST(ScoreScales, EachItemMovesOnlyItsOwnScale) {
  for (int item = 1; item <= 57; ++item) {
    ItemResponses items{};
    // Every pass starts again from a fully keyed sheet, so exactly one answer is off. Item 6 is on
    // L, for example, and must give 24, 24, 8.
    for (int i = 1; i <= 57; ++i) items[i].Answer = static_cast<uint8_t>(ScoringKey[i].keyed);
    items[item].Answer = static_cast<uint8_t>(Against(ScoringKey[item].keyed));
    const ScaleScores scores = ScoreScales(items);
    Scale s = ScoringKey[item].scale;
    EXPECT_EQ(scores.E, s == Scale::E ? 23 : 24) << "item " << item;
    EXPECT_EQ(scores.N, s == Scale::N ? 23 : 24) << "item " << item;
    EXPECT_EQ(scores.L, s == Scale::L ? 8 : 9) << "item " << item;
  }
}

// The key as the inventory's manual prints it, scale by scale.
TEST(ScoringKey, MatchesTheScaleLists) {
  struct List {
    Scale scale;
    int16_t keyed;
    std::vector<int> items;
  };
  const List lists[] = {
      {Scale::E, 1, {1, 3, 8, 10, 13, 17, 22, 25, 27, 39, 44, 46, 49, 53, 56}},
      {Scale::E, 2, {5, 15, 20, 29, 32, 34, 37, 41, 51}},
      {Scale::N, 1, {2,  4,  7,  9,  11, 14, 16, 19, 21, 23, 26, 28,
                     31, 33, 35, 38, 40, 43, 45, 47, 50, 52, 55, 57}},
      {Scale::L, 1, {6, 24, 36}},
      {Scale::L, 2, {12, 18, 30, 42, 48, 54}},
  };
  std::set<int> seen;
  for (const List& l : lists)
    for (int item : l.items) {
      EXPECT_TRUE(seen.insert(item).second) << "item " << item << " listed twice";
      EXPECT_EQ(ScoringKey[item].scale, l.scale) << "item " << item;
      EXPECT_EQ(ScoringKey[item].keyed, l.keyed) << "item " << item;
    }
  // With no duplicates let through above, 57 distinct numbers mean that no item was left out of
  // the lists.
  EXPECT_EQ(seen.size(), 57u);
}

// The same key item by item: tens in rows, units in columns.
TEST(ScoringKey, MatchesTheItemGrid) {
  const char* grid[] = {
      "   |E+ |N+ |E+ |N+ |E- |L+ |N+ |E+ |N+ ",  //  0..9
      "E+ |N+ |L- |E+ |N+ |E- |N+ |E+ |L- |N+ ",  // 10..19
      "E- |N+ |E+ |N+ |L+ |E+ |N+ |E+ |N+ |E- ",  // 20..29
      "L- |N+ |E- |N+ |E- |N+ |L+ |E- |N+ |E+ ",  // 30..39
      "N+ |E- |L- |N+ |E+ |N+ |E+ |N+ |L- |E+ ",  // 40..49
      "N+ |E- |N+ |E+ |L- |N+ |E+ |N+ ",          // 50..57
  };
  int checked = 0;
  for (int tens = 0; tens < 6; ++tens) {
    std::string row = grid[tens];
    for (int units = 0; units < 10; ++units) {
      int item = tens * 10 + units;
      // This must come before the substr: the last row stops at item 57, and the offset for 58
      // would lie past its end and throw.
      if (item < 1 || item > 57) continue;
      // A cell is four characters wide, scale letter and sign first: item 47 is read from offset
      // 28 of row 4.
      std::string cell = row.substr(static_cast<std::size_t>(units) * 4, 2);
      Scale scale = cell[0] == 'E' ? Scale::E : cell[0] == 'N' ? Scale::N : Scale::L;
      int16_t keyed = cell[1] == '+' ? 1 : 2;
      EXPECT_EQ(ScoringKey[item].scale, scale) << "item " << item;
      EXPECT_EQ(ScoringKey[item].keyed, keyed) << "item " << item;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 57);
}

}  // namespace
