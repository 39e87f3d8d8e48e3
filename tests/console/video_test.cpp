#include "console/video.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/windows.hpp"
#include "platform/console.hpp"
#include "tests/support/machine.hpp"

using test::At;
using test::Ch;
using test::Text;

namespace {

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshMachine(); }
};

// Window corners as 1-based screen columns and rows.
struct Win {
  int x1, y1, x2, y2;
};

Win CurrentWindow() {
  return {(plat::WinMin & 0xFF) + 1, (plat::WinMin >> 8) + 1, (plat::WinMax & 0xFF) + 1,
          (plat::WinMax >> 8) + 1};
}

void ExpectWindow(Win w) {
  Win c = CurrentWindow();
  EXPECT_EQ(c.x1, w.x1);
  EXPECT_EQ(c.y1, w.y1);
  EXPECT_EQ(c.x2, w.x2);
  EXPECT_EQ(c.y2, w.y2);
}

TEST_F(VideoTest, CellWritesClipToTheWindowAndNeverMoveTheCursor) {
  // A 40x6 window at (11,5); every case starts from a blank screen.
  struct Case {
    const char* name;
    uint8_t x, y;
    int count;
    int firstCol, cells;  // absolute column of the first cell written, cells written (0: none)
  };
  const Case cases[] = {
      {"x = 0", 0, 1, 5, 0, 0},
      {"y = 0", 1, 0, 5, 0, 0},
      {"row beyond the window", 1, 7, 5, 0, 0},
      {"column beyond the window", 41, 1, 5, 0, 0},
      {"count 0", 3, 2, 0, 0, 0},
      {"run of 20 from column W-4", 36, 2, 20, 46, 5},
      {"inside", 2, 6, 3, 12, 3},
  };
  for (const Case& c : cases) {
    for (bool str : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (str ? " (string)" : " (run)"));
      test::FreshMachine();
      plat::SetWindow(11, 5, 50, 10);
      plat::MoveCursor(4, 3);
      std::string before = test::Snapshot();
      if (str)
        WriteStrAt(c.x, c.y, std::string(c.count, 'z'), 0x4E);
      else
        WriteCharRun(c.x, c.y, static_cast<uint8_t>(c.count), 'z', 0x4E);
      int y = 5 + (c.y ? c.y : 1) - 1;
      int written = 0;
      for (int x = 1; x <= 80; ++x)
        if (Ch(x, y) == 'z') {
          EXPECT_EQ(At(x, y), 0x4E);
          if (!written) {
            EXPECT_EQ(x, c.firstCol);
          }
          ++written;
        }
      EXPECT_EQ(written, c.cells);
      if (c.cells == 0) {
        EXPECT_EQ(test::Snapshot(), before);
      }
      EXPECT_EQ(Text(y + 1, 1, 80), std::string(80, ' ')) << "text never continues below";
      EXPECT_EQ(plat::CursorX(), 4);
      EXPECT_EQ(plat::CursorY(), 3);
    }
  }
}

TEST_F(VideoTest, ControlCodesAreStoredAsCharacters) {
  WriteStrAt(1, 1, std::string("\x07\x08\x0A\x0D\x00\x1B", 6), 0x1F);
  EXPECT_EQ(Text(1, 1, 6), std::string("\x07\x08\x0A\x0D\x00\x1B", 6));
  EXPECT_EQ(At(6, 1), 0x1F);
  EXPECT_EQ(test::Script().bells, 0);
  EXPECT_EQ(test::CursorCol(), 1);
  EXPECT_EQ(test::CursorRow(), 1);
}

TEST_F(VideoTest, SnowAvoidanceStoresTheSameCells) {
  std::vector<std::string> screens;
  for (bool snow : {false, true}) {
    test::FreshMachine();
    test::FillPattern();
    plat::CheckSnow = snow;
    plat::SetWindow(5, 3, 30, 9);
    WriteStrAt(2, 2, "snow", 0x5A);
    WriteCharRun(20, 7, 30, '#', 0x21);
    std::vector<uint8_t> buf(WindowCellsSize());
    SaveWindowCells(buf.data());
    plat::SetWindow(40, 10, 65, 16);  // same size elsewhere
    RestoreWindowCells(buf.data());
    screens.push_back(test::Snapshot());
  }
  EXPECT_EQ(screens[0], screens[1]);
  EXPECT_EQ(Text(4, 6, 9), "snow");
  EXPECT_EQ(Text(16, 59, 65), "#######");
  EXPECT_NE(Ch(58, 16), '#');
  EXPECT_NE(Ch(66, 16), '#') << "cut at the window edge";
}

TEST_F(VideoTest, MonochromeModeWritesToItsOwnSegment) {
  for (uint8_t mode : {2, 3, 7}) {
    SCOPED_TRACE(int(mode));
    test::FreshMachine();
    plat::BiosVideoMode = mode;
    WriteStrAt(3, 2, "seg", 0x70);
    const uint8_t* mono = plat::VideoSegment(plat::kMonoSegment);
    const uint8_t* colour = plat::VideoSegment(plat::kColourSegment);
    const uint8_t* want = mode == 7 ? mono : colour;
    const uint8_t* other = mode == 7 ? colour : mono;
    int at = (1 * 80 + 2) * 2;
    EXPECT_EQ(want[at], 's');
    EXPECT_EQ(want[at + 1], 0x70);
    EXPECT_EQ(want[at + 4], 'g');
    EXPECT_NE(other[at], 's');
  }
}

TEST_F(VideoTest, RowLengthComesFromTheBiosColumnCount) {
  plat::BiosColumns = 40;
  WriteStrAt(1, 2, "r", 0x07);
  EXPECT_EQ(plat::VideoCells()[40 * 2], 'r') << "row 2 starts 40 cells in";
  // A row length that puts the cells beyond video memory writes nothing there.
  plat::BiosColumns = 200;
  WriteCharRun(1, 25, 80, 'q', 0x07);
  std::string all = test::Snapshot();
  EXPECT_EQ(all.find('q'), std::string::npos);
}

TEST_F(VideoTest, WindowsReachingPastTheScreenAreClipped) {
  // A full-screen window widened once reaches column 81 and row 26 and starts at 255/254.
  WidenWindow();
  WriteCharRun(1, 1, 200, 'x', 0x07);
  WriteCharRun(2, 2, 200, 'x', 0x07);  // 8-bit overflow of the start
  EXPECT_EQ(test::Snapshot().find('x'), std::string::npos);
  EXPECT_EQ(WindowCellsSize(), 0);

  plat::WinMin = 0;
  plat::WinMax = (25 << 8) | 80;
  WriteCharRun(1, 1, 200, 'x', 0x07);
  WriteCharRun(1, 26, 200, 'y', 0x07);
  EXPECT_EQ(Text(1), std::string(80, 'x'));
  EXPECT_EQ(Text(2), std::string(80, ' '));
  EXPECT_EQ(test::Snapshot().find('y'), std::string::npos);
  EXPECT_EQ(WindowCellsSize(), 4000);
  std::vector<uint8_t> buf(WindowCellsSize());
  test::FillPattern();
  std::string before = test::Snapshot();
  SaveWindowCells(buf.data());
  RestoreWindowCells(buf.data());
  EXPECT_EQ(test::Snapshot(), before);
}

TEST_F(VideoTest, SavedCellsAreTheWindowRowsInScreenLayout) {
  test::FillPattern();
  plat::SetWindow(10, 4, 13, 6);
  ASSERT_EQ(WindowCellsSize(), 4 * 3 * 2);
  std::vector<uint8_t> buf(WindowCellsSize() + 2, 0xEE);
  SaveWindowCells(buf.data());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(buf[(r * 4 + c) * 2], Ch(10 + c, 4 + r));
      EXPECT_EQ(buf[(r * 4 + c) * 2 + 1], At(10 + c, 4 + r));
    }
  EXPECT_EQ(buf[24], 0xEE) << "nothing past the buffer";

  std::string before = test::Snapshot();
  plat::SetAttr(0x30);
  plat::ClearWindow();
  RestoreWindowCells(buf.data());
  EXPECT_EQ(test::Snapshot(), before) << "every cell and attribute comes back";

  // Restoring into a window elsewhere touches only that window.
  plat::SetWindow(60, 20, 63, 22);
  RestoreWindowCells(buf.data());
  EXPECT_EQ(Text(20, 60, 63), Text(4, 10, 13));
  auto was = [&](int x, int y) { return static_cast<uint8_t>(before[((y - 1) * 80 + x - 1) * 2]); };
  EXPECT_EQ(Ch(59, 20), was(59, 20));
  EXPECT_EQ(Ch(64, 20), was(64, 20));
  EXPECT_EQ(Ch(60, 23), was(60, 23));
}

TEST_F(VideoTest, FrameTitleIsCutAndCentred) {
  struct Case {
    int width;
    int titleLength;
    int firstTitleCol;  // window-relative
    int shownLength;
  };
  const Case cases[] = {
      {40, 70, 2, 38},   // cut to W - 2, the corners stay
      {41, 10, 16, 10},  // 14 line characters to the left, 15 to the right
      {40, 10, 16, 10},
      {80, 70, 9, 63},  // never more than 63 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width * 1000 + c.titleLength);
    test::FreshMachine();
    plat::SetWindow(1, 3, c.width, 10);
    std::string title;
    for (int i = 0; i < c.titleLength; ++i) title += static_cast<char>('a' + i % 26);
    DrawFrame(title, DoubleFrame, 0x1E, 0x17);
    std::string row = Text(3, 1, c.width);
    EXPECT_EQ(row.substr(c.firstTitleCol - 1, c.shownLength), title.substr(0, c.shownLength));
    EXPECT_EQ(At(c.firstTitleCol, 3), 0x1E);
    EXPECT_EQ(At(c.firstTitleCol - 1, 3), 0x17);
    EXPECT_EQ(row[0], '\xC9');
    EXPECT_EQ(row[c.width - 1], '\xBB');
    std::string left = row.substr(1, c.firstTitleCol - 2);
    std::string right = row.substr(c.firstTitleCol - 1 + c.shownLength);
    right.pop_back();
    EXPECT_EQ(left, std::string(left.size(), '\xCD'));
    EXPECT_EQ(right, std::string(right.size(), '\xCD'));
    EXPECT_EQ(left.size() + right.size() + c.shownLength, static_cast<std::size_t>(c.width - 2));
  }
}

TEST_F(VideoTest, FrameOnTheFullScreenAndItsReverse) {
  test::FillPattern();
  std::string before = test::Snapshot();
  DrawFrame("", SingleFrame, 0x70, 0x1F);
  ExpectWindow({2, 2, 79, 24});
  EXPECT_EQ(Text(1), "\xDA" + std::string(78, '\xC4') + "\xBF") << "an empty title leaves the line";
  EXPECT_EQ(Text(25), "\xC0" + std::string(78, '\xC4') + "\xD9");
  for (int y = 2; y <= 24; ++y) {
    EXPECT_EQ(Ch(1, y), 0xB3);
    EXPECT_EQ(Ch(80, y), 0xB3);
    EXPECT_EQ(At(80, y), 0x1F);
    EXPECT_EQ(Ch(2, y), static_cast<uint8_t>(before[((y - 1) * 80 + 1) * 2])) << "interior kept";
  }
  WidenWindow();
  ExpectWindow({1, 1, 80, 25});
}

TEST_F(VideoTest, LowFramesHaveNoSides) {
  test::FillPattern();
  plat::SetWindow(5, 5, 12, 6);
  DrawFrame("t", DoubleFrame, 0x1E, 0x17);
  EXPECT_EQ(Text(5, 5, 12), "\xC9\xCD\xCDt\xCD\xCD\xCD\xBB");
  EXPECT_EQ(Text(6, 5, 12), "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC");

  plat::SetWindow(5, 10, 12, 10);
  std::string before = Text(11, 5, 12);
  DrawFrame("t", DoubleFrame, 0x1E, 0x17);
  EXPECT_EQ(Text(10, 5, 12), "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC") << "the bottom line wins";
  EXPECT_EQ(Text(11, 5, 12), before);
}

TEST_F(VideoTest, WinStateRoundTrip) {
  plat::SetWindow(10, 5, 30, 15);
  plat::MoveCursor(7, 4);
  plat::SetAttr(0x2C);
  WinState s;
  SaveWinState(s);
  EXPECT_EQ(s.WinMin, (4 << 8) | 9);
  EXPECT_EQ(s.WinMax, (14 << 8) | 29);
  EXPECT_EQ(s.CursorX, 7);
  EXPECT_EQ(s.CursorY, 4);
  EXPECT_EQ(s.Attr, 0x2C);

  plat::SetWindow(1, 1, 80, 25);
  plat::MoveCursor(50, 20);
  plat::SetAttr(0x07);
  RestoreWinState(s);
  EXPECT_EQ(plat::WinMin, s.WinMin);
  EXPECT_EQ(plat::WinMax, s.WinMax);
  EXPECT_EQ(test::CursorCol(), 16);
  EXPECT_EQ(test::CursorRow(), 8);
  EXPECT_EQ(plat::CurrentAttr(), 0x2C);

  // A saved column or row of 0 (the cursor stood outside) leaves the cursor alone.
  s.CursorX = 0;
  plat::MoveCursor(2, 2);
  RestoreWinState(s);
  EXPECT_EQ(test::CursorCol(), 11);
  EXPECT_EQ(test::CursorRow(), 6);
}

}  // namespace
