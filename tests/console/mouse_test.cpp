#include "console/mouse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/console.hpp"
#include "platform/mouse_driver.hpp"
#include "tests/support/machine.hpp"

namespace {

class MouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshMachine();
    InitMouse();
  }
};

TEST_F(MouseTest, DriverAnswersAreClassified) {
  struct Case {
    uint16_t status, buttons;
    MouseKind kind;
  };
  const Case cases[] = {
      {0xFFFF, 0xFFFF, 2}, {0xFFFF, 0x0000, 3}, {0xFFFF, 0x0003, 1},
      {0xFFFF, 0x0002, 2}, {0xFFFF, 0x0005, 5}, {0xFFFF, 0x0102, 2},  // only the low byte counts
      {0x0000, 0x0003, 0}, {0xFF00, 0x0002, 0},                       // status low byte 0: no mouse
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyMouse(c.status, c.buttons), c.kind) << c.status << " " << c.buttons;
}

TEST_F(MouseTest, InitMouseFindsTheDriversMouse) {
  EXPECT_EQ(MousePresent, 1) << "the driver reports three buttons";
  test::FreshMachine();
  test::Script().mousePresent = false;
  InitMouse();
  EXPECT_EQ(MousePresent, 0);
  MouseKind kind = 9;
  ResetMouse(kind);
  EXPECT_EQ(kind, 0);
}

TEST_F(MouseTest, WithoutAMouseReadMouseCellLeavesItsArgumentsAlone) {
  test::FreshMachine();
  test::Script().mousePresent = false;
  InitMouse();
  uint16_t col = 33, row = 44;
  EXPECT_FALSE(ReadMouseCell(col, row, true));
  EXPECT_EQ(col, 33);
  EXPECT_EQ(row, 44);
  EXPECT_FALSE(plat::MousePointerShown());
}

TEST_F(MouseTest, PositionsBecomeCellsRoundingHalvesToEven) {
  struct Case {
    uint16_t position, extent, cells, cell;
  };
  const Case cases[] = {
      {632, 640, 80, 79},
      {0, 640, 80, 0},
      {144, 640, 80, 18},
      {4, 640, 80, 0},
      {12, 640, 80, 2},
      {20, 640, 80, 2},
      {28, 640, 80, 4},
      {192, 200, 25, 24},
      {72, 200, 25, 9},
      {4, 200, 25, 0},
      {12, 200, 25, 2},
      // Halves as the division leaves them: 436/200 is stored a little high, 460/200 a little
      // low, so these are not ties once multiplied; 4 and 12 above are exact ties.
      {436, 200, 25, 55},
      {460, 200, 25, 57},
      {20, 200, 25, 2},
      {65535, 65535, 65535, 65535},
      {1, 2, 1, 0},
      {3, 2, 1, 2},
      {639, 640, 80, 80},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DriverToCell(c.position, c.extent, c.cells), c.cell) << c.position << "/" << c.extent;
}

// The cells are the floating-point quotient rounded to nearest, halves to even, bit for bit:
// every position of the two axes and a spread of other scales against the library rounding.
TEST_F(MouseTest, PositionsRoundExactlyAsTheFloatingPointQuotient) {
  struct Scale {
    uint16_t extent, cells;
  };
  const Scale scales[] = {{640, 80}, {200, 25}, {3, 2}, {9, 8}, {1000, 7}, {65535, 65535}};
  int differing = 0;
  for (const Scale& s : scales)
    for (uint32_t p = 0; p <= 0xFFFF; ++p) {
      const double v = static_cast<double>(p) / s.extent * s.cells;
      if (DriverToCell(static_cast<uint16_t>(p), s.extent, s.cells) !=
          static_cast<uint16_t>(std::nearbyint(v)))
        ++differing;
    }
  EXPECT_EQ(differing, 0);
}

TEST_F(MouseTest, ReadMouseCellGivesColumnRowAndTheLeftButton) {
  struct Case {
    int x, y;
    uint8_t buttons;
    uint16_t col, row;
    bool left;
  };
  const Case cases[] = {
      {632, 192, 0, 79, 24, false},
      {0, 0, 1, 0, 0, true},
      {144, 72, 2, 18, 9, false},  // right and middle are not the result
      {144, 72, 7, 18, 9, true},
  };
  for (const Case& c : cases) {
    plat::MouseEvent(c.x, c.y, c.buttons);
    uint16_t col = 999, row = 999;
    EXPECT_EQ(ReadMouseCell(col, row, false), c.left);
    EXPECT_EQ(col, c.col);
    EXPECT_EQ(row, c.row);
  }
}

TEST_F(MouseTest, ReadMouseReportsEachButtonAndMoveMouseTakesVerticalFirst) {
  plat::MouseEvent(400, 80, 5);
  uint16_t v = 0, h = 0;
  bool left = false, right = true, middle = false;
  ReadMouse(v, h, left, right, middle);
  EXPECT_EQ(v, 80);
  EXPECT_EQ(h, 400);
  EXPECT_TRUE(left);
  EXPECT_FALSE(right);
  EXPECT_TRUE(middle);

  MoveMouse(96, 320);
  int col = 0, row = 0;
  plat::MousePointerCell(col, row);
  EXPECT_EQ(col, 40);
  EXPECT_EQ(row, 12);
  ReadMouse(v, h, left, right, middle);
  EXPECT_EQ(v, 96);
  EXPECT_EQ(h, 320);
}

TEST_F(MouseTest, ShowAndHideAreBalanced) {
  ShowMouse();
  EXPECT_TRUE(plat::MousePointerShown());
  uint16_t col = 0, row = 0;
  ReadMouseCell(col, row, false);
  EXPECT_TRUE(plat::MousePointerShown()) << "without the flag the visibility is the caller's";
  HideMouse();
  EXPECT_FALSE(plat::MousePointerShown());
  ReadMouseCell(col, row, true);
  EXPECT_FALSE(plat::MousePointerShown()) << "shown for the read, hidden again";
}

// Records whether the pointer was visible each time the screen was handed over.
class PointerWatch : public test::ScriptedBackend {
 public:
  void Present(const plat::ScreenView& view) override {
    ScriptedBackend::Present(view);
    shown.push_back(view.mouseShown);
  }
  std::vector<bool> shown;
};

TEST_F(MouseTest, ThePointerIsVisibleWhileAShowingReadWaits) {
  PointerWatch watch;
  plat::SetBackend(&watch);
  InitMouse();
  watch.MouseUnits(16, 16);
  uint16_t col = 0, row = 0;
  // Reads that find nothing new end up waiting for input, showing the screen meanwhile.
  for (int i = 0; i < 4 && watch.shown.empty(); ++i) ReadMouseCell(col, row, true);
  ASSERT_FALSE(watch.shown.empty());
  EXPECT_TRUE(watch.shown.back());
  EXPECT_FALSE(plat::MousePointerShown());
  plat::SetBackend(&test::Script());
}

}  // namespace
