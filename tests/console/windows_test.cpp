#include "console/windows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/video.hpp"
#include "platform/console.hpp"
#include "platform/errors.hpp"
#include "tests/support/machine.hpp"

using test::At;
using test::Ch;
using test::Text;

namespace {

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshMachine();
    InitWindows();
    test::FillPattern();
    before = test::Snapshot();
    heap = plat::HeapInUse();
  }
  uint8_t Was(int x, int y) const {
    return static_cast<uint8_t>(before[((y - 1) * 80 + x - 1) * 2]);
  }
  uint8_t WasAttr(int x, int y) const {
    return static_cast<uint8_t>(before[((y - 1) * 80 + x - 1) * 2 + 1]);
  }
  std::string before;
  std::size_t heap = 0;
};

void ExpectWindow(int x1, int y1, int x2, int y2) {
  EXPECT_EQ(plat::WinMin, ((y1 - 1) << 8) | (x1 - 1));
  EXPECT_EQ(plat::WinMax, ((y2 - 1) << 8) | (x2 - 1));
}

bool Shaded(int x, int y, const std::string& before) {
  return test::At(x, y) == 7 &&
         test::Ch(x, y) == static_cast<uint8_t>(before[((y - 1) * 80 + x - 1) * 2]);
}

TEST_F(WindowsTest, ShadowedWindowCoversItsRectangleAndClosesWithoutTrace) {
  plat::SetAttr(0x1E);
  OpenWindow(12, 19, 67, 21, " Hint ", 0x4F, 0x4E, true);

  ASSERT_NE(TopWindow, nullptr);
  EXPECT_TRUE(TopWindow->Shadow);
  EXPECT_EQ(TopWindow->Below, nullptr);
  EXPECT_EQ(TopWindow->X1, 12);
  EXPECT_EQ(TopWindow->X2, 67);
  EXPECT_EQ(TopWindow->Y1, 19);
  EXPECT_EQ(TopWindow->Y2, 21);
  // The saved cells are (12,19)-(69,22): 58 x 4 cells, as they were.
  for (int y = 19; y <= 22; ++y)
    for (int x = 12; x <= 69; ++x) {
      int i = ((y - 19) * 58 + (x - 12)) * 2;
      ASSERT_EQ(TopWindow->Cells[i], Was(x, y)) << x << "," << y;
      ASSERT_EQ(TopWindow->Cells[i + 1], WasAttr(x, y)) << x << "," << y;
    }

  ExpectWindow(13, 20, 66, 20);
  EXPECT_EQ(plat::CurrentAttr(), 0x1E) << "the attribute is the caller's";
  EXPECT_EQ(test::CursorCol(), 12);
  EXPECT_EQ(test::CursorRow(), 19);

  // Double frame, centred title, interior not cleared.
  EXPECT_EQ(Ch(12, 19), 0xC9);
  EXPECT_EQ(Ch(67, 21), 0xBC);
  EXPECT_EQ(Ch(12, 20), 0xBA);
  EXPECT_EQ(At(12, 20), 0x4E);
  EXPECT_EQ(Text(19, 37, 42), " Hint ");  // (56 - 6) div 2 + 1 = 26th column of the frame
  EXPECT_EQ(At(37, 19), 0x4F);
  EXPECT_EQ(At(36, 19), 0x4E);
  EXPECT_EQ(Ch(13, 20), Was(13, 20));
  EXPECT_EQ(At(13, 20), WasAttr(13, 20));

  for (int y = 20; y <= 21; ++y)
    for (int x = 68; x <= 69; ++x) EXPECT_TRUE(Shaded(x, y, before)) << x << "," << y;
  for (int x = 14; x <= 69; ++x) EXPECT_TRUE(Shaded(x, 22, before)) << x;
  for (auto [x, y] : {std::pair{68, 19}, {69, 19}, {12, 22}, {13, 22}, {70, 20}, {68, 23}}) {
    EXPECT_EQ(Ch(x, y), Was(x, y)) << x << "," << y << " not painted";
    EXPECT_EQ(At(x, y), WasAttr(x, y)) << x << "," << y << " not painted";
  }

  // The caller draws inside, then closes.
  plat::SetAttr(0x70);
  plat::ClearWindow();
  plat::WriteStr("inside");
  CloseWindow();
  EXPECT_EQ(test::Snapshot(), before);
  EXPECT_EQ(TopWindow, nullptr);
  ExpectWindow(1, 1, 80, 25);
  EXPECT_EQ(plat::CurrentAttr(), 0x1E);
  EXPECT_EQ(plat::HeapInUse(), heap);
}

TEST_F(WindowsTest, ShadowIsDroppedWhereItWouldLeaveTheScreen) {
  struct Case {
    int x2, y2;
    bool shadow;
  };
  for (Case c : {Case{79, 20, false}, {80, 20, false}, {60, 25, false}, {78, 24, true}}) {
    SCOPED_TRACE(c.x2 * 100 + c.y2);
    test::FreshMachine();
    InitWindows();
    test::FillPattern();
    std::string screen = test::Snapshot();
    OpenWindow(50, 10, static_cast<uint8_t>(c.x2), static_cast<uint8_t>(c.y2), "", 0x1F, 0x1F,
               true);
    EXPECT_EQ(TopWindow->Shadow, c.shadow);
    int x3 = c.shadow ? c.x2 + 2 : c.x2, y3 = c.shadow ? c.y2 + 1 : c.y2;
    // The saved rectangle has the size of what is covered.
    EXPECT_EQ(plat::HeapInUse() - heap,
              sizeof(WindowRec) + 1 + static_cast<std::size_t>((x3 - 49) * (y3 - 9) * 2));
    if (c.shadow) {
      EXPECT_TRUE(Shaded(80, 11, screen));
      EXPECT_TRUE(Shaded(80, 25, screen));
      EXPECT_TRUE(Shaded(52, 25, screen));
    } else {
      for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x)
          if (x > c.x2 || y > c.y2) {
            ASSERT_EQ(test::Snapshot().substr(((y - 1) * 80 + x - 1) * 2, 2),
                      screen.substr(((y - 1) * 80 + x - 1) * 2, 2))
                << x << "," << y << " painted";
          }
    }
    CloseWindow();
    EXPECT_EQ(test::Snapshot(), screen);
    EXPECT_EQ(plat::HeapInUse(), heap);
  }
}

TEST_F(WindowsTest, CoveredWindowTurnsSingleAndComesBackDouble) {
  OpenWindow(10, 5, 40, 12, "First", 0x4F, 0x1B, false);
  std::string firstOnTop = test::Snapshot();
  OpenWindow(20, 8, 60, 15, "Second", 0x2F, 0x2A, true);

  EXPECT_EQ(TopWindow->Below->Below, nullptr);
  EXPECT_EQ(Text(5, 10, 10), "\xDA");
  EXPECT_EQ(Ch(40, 5), 0xBF);
  EXPECT_EQ(Ch(10, 12), 0xC0);
  EXPECT_EQ(Ch(10, 6), 0xB3);
  EXPECT_EQ(Ch(11, 5), 0xC4);
  EXPECT_EQ(Text(5, 23, 27), "First");  // (31 - 5) div 2 + 1 = 14th column
  EXPECT_EQ(At(23, 5), 0x1B) << "a covered title takes the frame attribute";
  EXPECT_EQ(Ch(20, 8), 0xC9) << "the new window is on top";
  EXPECT_EQ(Text(8, 37, 42), "Second");
  EXPECT_EQ(At(37, 8), 0x2F);

  CloseWindow();
  EXPECT_EQ(test::Snapshot(), firstOnTop);
  EXPECT_EQ(At(23, 5), 0x4F);
  ExpectWindow(11, 6, 39, 11);

  CloseWindow();
  EXPECT_EQ(test::Snapshot(), before) << "the last close redraws no frame";
  CloseWindow();
  EXPECT_EQ(test::Snapshot(), before) << "closing with no window open changes nothing";
  ExpectWindow(1, 1, 80, 25);
  EXPECT_EQ(plat::HeapInUse(), heap);
}

TEST_F(WindowsTest, CloseRestoresConsoleStateButNotACursorOutsideTheWindow) {
  plat::SetWindow(5, 5, 70, 20);
  plat::MoveCursor(3, 4);
  plat::SetAttr(0x5A);
  OpenWindow(10, 8, 50, 14, "A", 0x1F, 0x17, true);
  plat::SetAttr(0x71);
  plat::MoveCursor(5, 3);
  CloseWindow();
  ExpectWindow(5, 5, 70, 20);
  EXPECT_EQ(test::CursorCol(), 7);
  EXPECT_EQ(test::CursorRow(), 8);
  EXPECT_EQ(plat::CurrentAttr(), 0x5A);

  // Opened right after another window, the cursor stands on that window's corner, outside its
  // interior: closing the second window does not move it back there.
  plat::SetWindow(1, 1, 80, 25);
  OpenWindow(10, 5, 40, 12, "A", 0x1F, 0x17, false);
  OpenWindow(20, 8, 60, 15, "B", 0x1F, 0x17, false);
  plat::MoveCursor(4, 2);  // (24, 10) on the screen
  CloseWindow();
  EXPECT_EQ(test::CursorCol(), 24);
  EXPECT_EQ(test::CursorRow(), 10);
  ExpectWindow(11, 6, 39, 11);
  CloseWindow();
  EXPECT_EQ(test::Snapshot(), before);
}

TEST_F(WindowsTest, LongTitleIsStoredAsSixtyThreeAndDrawnCut) {
  std::string title;
  for (int i = 0; i < 80; ++i) title += static_cast<char>('A' + i % 26);
  OpenWindow(1, 1, 80, 25, title, 0x1F, 0x17, false);
  ASSERT_EQ(static_cast<uint8_t>(TopWindow->Title[0]), 63);
  EXPECT_EQ(std::string(TopWindow->Title + 1, 63), title.substr(0, 63));
  EXPECT_EQ(plat::HeapInUse() - heap, sizeof(WindowRec) + 64 + 4000);
  EXPECT_EQ(Text(1, 9, 71), title.substr(0, 63));  // (80 - 63) div 2 + 1 = 9
  CloseWindow();

  OpenWindow(30, 5, 50, 8, title, 0x1F, 0x17, false);
  EXPECT_EQ(Text(5, 31, 49), title.substr(0, 19)) << "cut to the frame width - 2";
  EXPECT_EQ(Ch(30, 5), 0xC9);
  EXPECT_EQ(Ch(50, 5), 0xBB);
  CloseWindow();
  EXPECT_EQ(test::Snapshot(), before);
  EXPECT_EQ(plat::HeapInUse(), heap);
}

TEST_F(WindowsTest, HeapExhaustionIsTheRunTimeErrorAndLeavesTheStackAsItWas) {
  OpenWindow(10, 5, 40, 12, "A", 0x4F, 0x17, true);
  std::string screen = test::Snapshot();
  std::size_t used = plat::HeapInUse();
  // Room for the record and the title, not for the saved cells.
  plat::SetHeapLimit(used + sizeof(WindowRec) + 2 + 100);
  try {
    OpenWindow(20, 8, 60, 15, "B", 0x1F, 0x17, true);
    FAIL() << "no run-time error";
  } catch (const plat::RunError& e) {
    EXPECT_EQ(e.code, plat::kHeapOverflow);
  }
  plat::SetHeapLimit(0);
  EXPECT_EQ(plat::HeapInUse(), used);
  EXPECT_EQ(TopWindow->Below, nullptr);
  EXPECT_EQ(test::Snapshot(), screen) << "the first window keeps its double frame";
  ExpectWindow(11, 6, 39, 11);
  CloseWindow();
  EXPECT_EQ(test::Snapshot(), before);
}

TEST_F(WindowsTest, ChangedWindowRectangleCannotMakeCloseOverrunTheSavedCells) {
  OpenWindow(10, 5, 20, 8, "A", 0x1F, 0x17, false);
  std::string screen = test::Snapshot();
  plat::SetWindow(1, 1, 80, 25);  // against the rules: the whole screen is current
  CloseWindow();
  EXPECT_EQ(plat::HeapInUse(), heap);
  EXPECT_EQ(TopWindow, nullptr);
  EXPECT_EQ(test::Snapshot(), screen) << "nothing is restored from a buffer of another size";
}

TEST_F(WindowsTest, ARefusedRectangleFramesTheCurrentWindow) {
  plat::SetWindow(10, 5, 30, 10);
  OpenWindow(0, 5, 40, 12, "A", 0x1F, 0x17, true);
  EXPECT_EQ(Ch(10, 5), 0xC9);
  EXPECT_EQ(Ch(30, 10), 0xBC);
  ExpectWindow(11, 6, 29, 9);
  EXPECT_EQ(Ch(31, 6), Was(31, 6)) << "no shadow painted outside";
  EXPECT_EQ(At(31, 6), WasAttr(31, 6));
  CloseWindow();
  EXPECT_EQ(test::Snapshot(), before);
  ExpectWindow(10, 5, 30, 10);
  EXPECT_EQ(plat::HeapInUse(), heap);
}

TEST_F(WindowsTest, InitWindowsSetsUpTheTextScreen) {
  struct Case {
    uint16_t mode;
    uint16_t after;
  };
  for (Case c : {Case{2, 2}, {3, 3}, {7, 7}, {0x103, 3}, {1, 3}}) {
    SCOPED_TRACE(c.mode);
    test::FreshMachine();
    plat::SetTextMode(c.mode);
    plat::SetWindow(5, 5, 10, 10);
    plat::CheckBreak = true;
    std::size_t used = plat::HeapInUse();
    OpenWindow(10, 5, 40, 12, "A", 0x1F, 0x17, false);
    OpenWindow(20, 8, 50, 15, "B", 0x1F, 0x17, true);
    InitWindows();
    EXPECT_EQ(plat::HeapInUse(), used) << "windows left open give their heap back";
    EXPECT_EQ(plat::CurrentTextMode(), c.after);
    EXPECT_FALSE(plat::CheckBreak);
    ExpectWindow(1, 1, 80, 25);
    EXPECT_EQ(TopWindow, nullptr);
  }
}

// The rectangle must give exactly the words that 0101h arithmetic gives, borrow and all.
TEST(WinRect, InsetAndWidenGiveTheWordsOf0101hArithmetic) {
  struct Case {
    const char* what;
    uint16_t min, max;
    uint16_t insetMin, insetMax, widenMin, widenMax;
    int cells;  // of the window, cut to the screen
  };
  const Case cases[] = {
      {"full screen", 0x0000, 0x184F, 0x0101, 0x174E, 0xFEFF, 0x1950, 2000},
      {"origin cell", 0x0000, 0x0000, 0x0101, 0xFEFF, 0xFEFF, 0x0101, 1},
      {"corner cell", 0x184F, 0x184F, 0x1950, 0x174E, 0x174E, 0x1950, 1},
      {"widened full screen", 0xFEFF, 0x1950, 0x0000, 0x184F, 0xFDFE, 0x1A51, 0},
      {"right edge column", 0x004F, 0x184F, 0x0150, 0x174E, 0xFF4E, 0x1950, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::WinRect r = plat::WinRect::FromWords(c.min, c.max);
    EXPECT_EQ(r.MinWord(), c.min);
    EXPECT_EQ(r.MaxWord(), c.max);
    EXPECT_EQ(r.Inset(1).MinWord(), c.insetMin);
    EXPECT_EQ(r.Inset(1).MaxWord(), c.insetMax);
    EXPECT_EQ(r.Inset(-1).MinWord(), c.widenMin);
    EXPECT_EQ(r.Inset(-1).MaxWord(), c.widenMax);
    EXPECT_EQ(r.ClippedToScreen().CellCount(), c.cells);
    // Through the console: what DrawFrame shrinks, WidenWindow gives back.
    test::FreshMachine();
    plat::WinMin = c.min;
    plat::WinMax = c.max;
    EXPECT_EQ(WindowCellsSize(), c.cells * 2);
    DrawFrame("", SingleFrame, 0x1F, 0x1F);
    EXPECT_EQ(plat::WinMin, c.insetMin);
    EXPECT_EQ(plat::WinMax, c.insetMax);
    WidenWindow();
    EXPECT_EQ(plat::WinMin, c.min);
    EXPECT_EQ(plat::WinMax, c.max);
  }
}

TEST(WinRect, OnlyRectanglesOfTheScreenAreWindows) {
  struct Case {
    int x1, y1, x2, y2;
    bool fits;
  };
  for (Case c : {Case{1, 1, 80, 25, true},
                 {80, 25, 80, 25, true},
                 {1, 1, 1, 1, true},
                 {0, 1, 10, 10, false},
                 {1, 0, 10, 10, false},
                 {1, 1, 81, 25, false},
                 {1, 1, 80, 26, false},
                 {10, 5, 9, 5, false},
                 {10, 5, 10, 4, false}}) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2);
    EXPECT_EQ(plat::WinRect::FromCorners(c.x1, c.y1, c.x2, c.y2).FitsScreen(), c.fits);
    test::FreshMachine();
    plat::SetWindow(20, 10, 30, 12);
    plat::SetWindow(c.x1, c.y1, c.x2, c.y2);
    if (c.fits)
      ExpectWindow(c.x1, c.y1, c.x2, c.y2);
    else
      ExpectWindow(20, 10, 30, 12);
  }
}

// A one-cell window is all frame: its interior is empty, except at the origin, where the far
// corner's word wraps below zero and the interior reads as the rest of the screen.
TEST_F(WindowsTest, OneCellWindowsAreAllFrameAndCloseWithoutTrace) {
  struct Case {
    int x, y;
    bool shadow;
    uint16_t min, max;  // the interior's words
    int interiorCells;
  };
  for (Case c : {Case{80, 25, false, 0x1950, 0x174E, 0},
                 {40, 12, false, 0x0C28, 0x0A26, 0},
                 {40, 12, true, 0x0C28, 0x0A26, 0},
                 {1, 1, false, 0x0101, 0xFEFF, 79 * 24}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.shadow ? " shadow" : ""));
    test::FreshMachine();
    InitWindows();
    test::FillPattern();
    std::string screen = test::Snapshot();
    std::size_t used = plat::HeapInUse();
    auto x = static_cast<uint8_t>(c.x), y = static_cast<uint8_t>(c.y);
    OpenWindow(x, y, x, y, "Title", 0x4F, 0x1E, c.shadow);
    EXPECT_EQ(Ch(c.x, c.y), 0xBC) << "the last corner drawn wins";
    EXPECT_EQ(At(c.x, c.y), 0x1E);
    EXPECT_EQ(plat::WinMin, c.min);
    EXPECT_EQ(plat::WinMax, c.max);
    EXPECT_EQ(WindowCellsSize(), c.interiorCells * 2);
    int coveredCells = c.shadow ? 3 * 2 : 1;
    EXPECT_EQ(plat::HeapInUse() - used, sizeof(WindowRec) + 6 + coveredCells * 2u);
    CloseWindow();
    EXPECT_EQ(test::Snapshot(), screen);
    EXPECT_EQ(plat::HeapInUse(), used);
    ExpectWindow(1, 1, 80, 25);
  }
}

}  // namespace
