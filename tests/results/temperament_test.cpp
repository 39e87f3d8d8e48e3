#include "results/temperament.hpp"

#include <gtest/gtest.h>

#include "platform/console.hpp"
#include "tests/support/machine.hpp"

namespace {

constexpr uint8_t kBlue = 0x10;

class TemperamentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshMachine();
    plat::SetAttr(kBlue | 14);
    plat::ClearWindow();
    WriteTemperamentTable(plat::Console);
  }
};

TEST_F(TemperamentTest, BarsAndCrossInColumn39InWhite) {
  for (int y = 3; y <= 24; ++y) {
    if (y == 13) continue;
    EXPECT_EQ(test::Ch(39, y), 179) << "row " << y;
    EXPECT_EQ(test::At(39, y), kBlue | 15) << "row " << y;
  }
  std::string cross = " " + std::string(37, '\xC4') + '\xC5' + std::string(39, '\xC4');
  EXPECT_EQ(test::Text(13, 1, 78), cross);
  EXPECT_EQ(test::Text(13, 79, 80), "  ");
  for (int x = 1; x <= 78; ++x) EXPECT_EQ(test::At(x, 13), kBlue | 15) << "col " << x;
}

TEST_F(TemperamentTest, TextAndColoursOfTheQuadrants) {
  struct Row {
    int y;
    const char* text;  // columns 1..80
    uint8_t left, right;
  };
  const Row rows[] = {
      {3, " ТРУДНО НА ЧЕМ-ТО СОСРЕДОТОЧИТЬСЯ     │   ДЕЙСТВИЯ ПОРЫВИСТЫ", 7, 7},
      {9, "                                      │   НЕУРАВНОВЕШЕННОСТЬЮ", 7, 7},
      {11, "                 меланхолик           │       холерик", 14, 14},
      {12, "          слабый, инертный            │   неуравновешенный, сильный, подвижный", 14,
       14},
      {14, "  уравновешенный, сильный, инертный   │  уравновешенный, сильный, подвижный", 14, 14},
      {15, "                 флегматик            │       сангвиник", 14, 14},
      {19, " ЯВЛЯЮТСЯ СТОЙКИМИ. РЕДКО ВЫХОДИТ     │   СХОДИТСЯ С ЛЮДЬМИ, ОБЩИТЕЛЕН", 7, 7},
      {21, " СЛАБОЕ ВНЕШНЕЕ ВЫРАЖЕНИЕ             │   ЛЕГКО СМЕНЯЮТСЯ. ХАРАКТЕРИЗУЕТСЯ", 7, 7},
      {24, "                                      │   ОТЗЫВЧИВОСТЬЮ", 7, 7},
  };
  for (const Row& r : rows) {
    std::string want = cp866::FromUtf8(r.text);
    want.resize(80, ' ');
    EXPECT_EQ(test::Text(r.y), want) << test::Utf8Row(r.y);
    EXPECT_EQ(test::At(2, r.y), kBlue | r.left) << "row " << r.y;
    EXPECT_EQ(test::At(41, r.y), kBlue | r.right) << "row " << r.y;
  }
  // Light grey stays in force after the last line.
  EXPECT_EQ(plat::CurrentAttr(), kBlue | 7);
}

TEST_F(TemperamentTest, NothingScrollsAndTheCornerStaysFree) {
  EXPECT_EQ(test::Text(1), std::string(80, ' '));
  EXPECT_EQ(test::Text(2), std::string(80, ' '));
  EXPECT_EQ(test::Text(25), std::string(80, ' '));
  EXPECT_EQ(test::CursorCol(), 1);
  EXPECT_EQ(test::CursorRow(), 25);
  EXPECT_EQ(test::Text(3, 61, 80), std::string(20, ' ')) << "row 3 ends at column 60";
  EXPECT_EQ(test::Text(3, 1, 7), cp866::FromUtf8(" ТРУДНО"));
  for (int y = 3; y <= 24; ++y) EXPECT_EQ(test::Text(y, 79, 80), "  ") << "row " << y;
}

}  // namespace
