/*
 * Drives the text console, keyboard input, the CP866 tables and the limited heap through their
 * public calls, then checks the emulated screen or the scripted backend. Keys are queued on
 * test::Script() first and reach the code when it polls or waits. Text takes a row and then two
 * columns, At and Ch take a column and then a row, all in whole-screen cells counted from 1, while
 * CursorX, CursorY and MoveCursor count from the corner of the current window.
 */
#include "platform/console.hpp"

#include <gtest/gtest.h>

#include "platform/cp866.hpp"
#include "platform/errors.hpp"
#include "platform/mouse_driver.hpp"
#include "tests/support/machine.hpp"

using namespace plat;
using test::At;
using test::Ch;
using test::ScriptExhausted;
using test::Text;
using test::ToneRec;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshMachine(); }
};

TEST_F(ConsoleTest, WritesInTheCurrentAttributeAndWrapsAtTheWindowEdge) {
  // Columns 11 to 15 hold five characters, so "fg" lands on the second row and the cursor stops at
  // column 3, row 2 of the window.
  SetWindow(11, 5, 15, 7);
  SetAttr(0x1E);
  ClearWindow();
  WriteStr("abcdefg");
  EXPECT_EQ(Text(5, 11, 15), "abcde");
  EXPECT_EQ(Text(6, 11, 12), "fg");
  EXPECT_EQ(At(12, 6), 0x1E);
  EXPECT_EQ(At(16, 5), 0x07) << "outside the window is untouched";
  EXPECT_EQ(CursorX(), 3);
  EXPECT_EQ(CursorY(), 2);
}

TEST_F(ConsoleTest, LineEndAtTheBottomScrollsOnlyTheWindow) {
  SetWindow(1, 1, 80, 25);
  WriteStr("top");
  // The window has two rows, so the second WriteLine scrolls it: "one" is lost and "two" moves
  // from row 11 to row 10.
  SetWindow(10, 10, 20, 11);
  SetAttr(0x4E);
  ClearWindow();
  WriteStr("one");
  WriteLine();
  WriteStr("two");
  WriteLine();
  EXPECT_EQ(Text(10, 10, 12), "two");
  EXPECT_EQ(Text(11, 10, 12), "   ");
  EXPECT_EQ(At(10, 11), 0x4E) << "the emptied row takes the current attribute";
  EXPECT_EQ(Text(1, 1, 3), "top");
}

TEST_F(ConsoleTest, TheLastCellOfTheScreenWrapsAndScrolls) {
  MoveCursor(1, 25);
  WriteStr(std::string(80, 'x'));
  EXPECT_EQ(Text(24, 1, 80), std::string(80, 'x'));
  EXPECT_EQ(Text(25, 1, 80), std::string(80, ' '));
  EXPECT_EQ(test::CursorRow(), 25);
  EXPECT_EQ(test::CursorCol(), 1);
}

TEST_F(ConsoleTest, ControlCodes) {
  WriteStr("abc");
  // Backspace only moves the cursor, here from column 4 to 3; the X then overwrites the c.
  WriteChar(8);
  WriteChar('X');
  EXPECT_EQ(Text(1, 1, 3), "abX");
  WriteChar(13);
  EXPECT_EQ(CursorX(), 1);
  WriteChar(10);
  EXPECT_EQ(CursorY(), 2);
  EXPECT_EQ(CursorX(), 1) << "line feed does not return";
  WriteChar(8);
  EXPECT_EQ(CursorX(), 1) << "backspace stops at the window edge";
  WriteChar(7);
  EXPECT_EQ(test::Script().bells, 1);
  EXPECT_EQ(Ch(1, 2), ' ') << "the bell writes nothing";
  WriteChar(0x1B);
  WriteChar(0x00);
  EXPECT_EQ(Ch(1, 2), 0x1B) << "other control codes are glyphs";
  EXPECT_EQ(Ch(2, 2), 0x00);
}

TEST_F(ConsoleTest, WindowAndCursorRefuseImpossiblePositions) {
  SetWindow(5, 5, 10, 10);
  uint16_t min = WinMin, max = WinMax;
  // Each case breaks one rule: column 0, column 81, left beyond right, row 26. A refused window
  // must leave both packed corners as they were.
  for (auto [x1, y1, x2, y2] :
       {std::tuple{0, 1, 10, 10}, {5, 5, 81, 10}, {6, 5, 5, 10}, {1, 1, 80, 26}}) {
    SetWindow(x1, y1, x2, y2);
    EXPECT_EQ(WinMin, min);
    EXPECT_EQ(WinMax, max);
  }
  MoveCursor(3, 3);
  MoveCursor(7, 1);
  MoveCursor(0, 2);
  EXPECT_EQ(CursorX(), 3);
  EXPECT_EQ(CursorY(), 3);
  SetWindow(6, 6, 10, 10);
  SetWindow(5, 5, 10, 10);
  MoveCursor(1, 1);
  // Adding 0x0101 raises the column byte and the row byte by one each without going through
  // SetWindow, so position 1 reads as 0.
  WinMin += 0x0101;  // the cursor now stands left of and above the window
  EXPECT_EQ(CursorX(), 0);
  EXPECT_EQ(CursorY(), 0);
}

TEST_F(ConsoleTest, ClearToEndOfLineStopsAtTheWindow) {
  // Blank cells would hide an overrun, so the screen is filled first. Window cell 2, 2 is screen
  // column 4, row 3: columns 4 to 8 are cleared, 3 and 9 keep their pattern.
  test::FillPattern();
  SetWindow(3, 2, 8, 4);
  SetAttr(0x70);
  MoveCursor(2, 2);
  ClearToEol();
  EXPECT_EQ(Text(3, 4, 8), "     ");
  EXPECT_EQ(At(8, 3), 0x70);
  EXPECT_NE(Ch(9, 3), ' ');
  EXPECT_NE(Ch(3, 3), ' ');
}

TEST_F(ConsoleTest, BiosCallsWorkAtTheCursor) {
  MoveCursor(4, 2);
  BiosWriteCharAttr('Q', 0x2F, 1);
  uint8_t ch = 0, a = 0;
  BiosReadCharAttr(ch, a);
  EXPECT_EQ(ch, 'Q');
  EXPECT_EQ(a, 0x2F);
  EXPECT_EQ(CursorX(), 4) << "the BIOS write does not move the cursor";
  BiosSetCursorShape(0, 18);
  uint8_t s, e;
  BiosCursorShape(s, e);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 18);
}

TEST_F(ConsoleTest, MonochromeModeUsesItsOwnSegment) {
  SetTextMode(7);
  WriteStr("m");
  EXPECT_EQ(VideoSegment(kMonoSegment)[0], 'm');
  EXPECT_NE(VideoSegment(kColourSegment)[0], 'm');
  SetTextMode(3);
  EXPECT_EQ(CurrentTextMode(), 3);
}

TEST_F(ConsoleTest, ExtendedKeysArriveAsZeroThenScanCode) {
  test::Script().ExtKey(0x48);
  test::Script().Key('a');
  EXPECT_EQ(ReadKeyByte(), 0);
  EXPECT_EQ(ReadKeyByte(), 0x48);
  EXPECT_EQ(ReadKeyByte(), 'a');
  // The script throws once it is asked for more than was queued, which shows that no extra byte
  // was left over.
  EXPECT_THROW(ReadKeyByte(), ScriptExhausted);
}

// EXPECT_DEATH runs its block in a child process, so the backend of the tests that follow is not
// cleared.
TEST(ConsoleDeathTest, TheMachineWithoutABackendSaysSoAndStops) {
  // A program or test that forgot SetBackend must not read a silent end of input.
  EXPECT_DEATH(
      {
        SetBackend(nullptr);
        ReadKeyByte();
      },
      "before a backend was set");
}

TEST_F(ConsoleTest, AnIdlePollLoopWaitsForInputInsteadOfSpinning) {
  auto& s = test::Script();
  s.Key('k');
  EXPECT_FALSE(KeyWaiting()) << "the first empty poll returns at once";
  EXPECT_EQ(s.waits, 0);
  EXPECT_TRUE(KeyWaiting()) << "the second one waits and the key arrives";
  EXPECT_EQ(s.waits, 1);
  EXPECT_GE(s.presents, 1) << "the screen is shown before waiting";
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyByte(), 'k');
}

// The menu and the acknowledgement wait poll the keyboard and the mouse in turn: a key that
// comes in with the mouse's poll must not be left in the buffer while the program waits in the
// kernel for more input.
TEST_F(ConsoleTest, AKeyThatComesWithAMousePollIsNotLeftWaiting) {
  struct KeyOnThirdPoll : test::ScriptedBackend {
    int polls = 0;
    void GetInput(std::vector<InputEvent>& out, bool wait) override {
      // Only polls that do not wait are counted. With one poll for each call below, the key comes
      // in with the second MouseRead.
      if (!wait && ++polls == 3) {
        InputEvent e;
        e.ch = 'k';
        out.push_back(e);
      }
      ScriptedBackend::GetInput(out, wait);
    }
  } b;
  SetBackend(&b);
  MouseRead();  // where the pointer is: what later reads compare with
  EXPECT_FALSE(KeyWaiting()) << "the first empty poll";
  EXPECT_NO_THROW(MouseRead()) << "waited for input with a key in the buffer";
  EXPECT_EQ(b.waits, 0);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyByte(), 'k');
  // b is a local object, so the backend pointer must leave it before the test returns.
  SetBackend(&test::Script());
}

TEST_F(ConsoleTest, AKeyFloodIsCappedLikeTheKeyboardBuffer) {
  test::Script().Burst(std::string(100000, 'z'));
  ReadKeyByte();
  int n = 1;
  while (KeyWaiting() && n < 200000) {
    ReadKeyByte();
    ++n;
  }
  EXPECT_LE(n, 4096);
  EXPECT_GT(n, 127) << "a paste into the line input and its Enter must fit";
}

TEST_F(ConsoleTest, APastedLineArrivesWholeWithItsEnterAndOneToneForTheRest) {
  auto& s = test::Script();
  s.Burst(std::string(200, 'p') + "\r");
  // Of 200 characters 126 are kept and 74 refused with a single tone; Pending at 0 shows that the
  // Enter was consumed too.
  EXPECT_EQ(ReadLine(), std::string(126, 'p'));
  EXPECT_EQ(s.Tones(), (std::vector<ToneRec>{{1000, 100}}));
  EXPECT_EQ(s.Pending(), 0u);
  s.Burst("abc\r");
  EXPECT_EQ(ReadLine(), "abc");
  EXPECT_EQ(s.Tones().size(), 1u) << "what fits is no refusal";
}

struct LineCase {
  const char* name;
  std::vector<int> keys;  // -1 = extended key Left
  // Entered as a line of its own before the keys, unless empty, to give ctrl-d and ctrl-f
  // something to copy.
  std::string previous;
  std::string expected;
};

TEST_F(ConsoleTest, LineInputEditingKeys) {
  // The copying keys continue from the current length of the new line: after a typed Q, code 6
  // skips the x of "xyz" and appends "yz", while two codes of 4 on an empty line copy x and y.
  const LineCase cases[] = {
      {"plain", {'a', 'b', 'c'}, "", "abc"},
      {"backspace", {'a', 'b', 8, 'c'}, "", "ac"},
      {"ctrl-s", {'a', 'b', 0x13}, "", "a"},
      {"esc erases all", {'a', 'b', 27, 'c'}, "", "c"},
      {"ctrl-a erases all", {'a', 'b', 1}, "", ""},
      {"ctrl-d one from previous", {4, 4}, "xyz", "xy"},
      {"ctrl-f rest of previous", {'Q', 6}, "xyz", "Qyz"},
      {"control codes ignored", {'a', 2, 0x1B - 0x1B + 0x0E, 'b'}, "", "ab"},
      {"extended keys ignored", {'a', -1, 'b'}, "", "ab"},
  };
  for (const LineCase& c : cases) {
    test::FreshMachine();
    auto& s = test::Script();
    if (!c.previous.empty()) {
      s.Keys(c.previous);
      s.Enter();
      ReadLine();
    }
    for (int k : c.keys) k < 0 ? s.ExtKey(0x4B) : s.Key(static_cast<uint8_t>(k));
    s.Enter();
    EXPECT_EQ(ReadLine(), c.expected) << c.name;
  }
}

TEST_F(ConsoleTest, LineInputEchoesAndHoldsAtMost126Characters) {
  auto& s = test::Script();
  s.Keys(std::string(130, 'n'));
  s.Enter();
  std::string line = ReadLine();
  EXPECT_EQ(line.size(), 126u);
  test::FreshMachine();
  test::Script().Keys("ab");
  // Unlike a backspace written to the console, this one also blanks the erased letter on the
  // screen.
  test::Script().Key(8);
  test::Script().Enter();
  ReadLine();
  EXPECT_EQ(Text(1, 1, 3), "a  ");
  EXPECT_EQ(test::CursorRow(), 2) << "Enter ends the line";
}

TEST(Cp866, LiteralsAndTablesAgree) {
  constexpr auto s = "Мм Ёё ░■∙►"_cp;
  std::string_view v = s;
  ASSERT_EQ(v.size(), 10u);
  EXPECT_EQ(static_cast<uint8_t>(v[0]), 0x8C);
  EXPECT_EQ(static_cast<uint8_t>(v[1]), 0xAC);
  EXPECT_EQ(static_cast<uint8_t>(v[3]), 0xF0);
  EXPECT_EQ(static_cast<uint8_t>(v[4]), 0xF1);
  EXPECT_EQ(static_cast<uint8_t>(v[6]), 0xB0);
  EXPECT_EQ(static_cast<uint8_t>(v[7]), 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(v[8]), 0xF9);
  EXPECT_EQ(static_cast<uint8_t>(v[9]), 0x10);
  // Each code of the upper half must survive the trip to Unicode and back, so no two of them may
  // share a character.
  for (int c = 0x80; c < 0x100; ++c) EXPECT_EQ(cp866::FromUnicode(cp866::kToUnicode[c]), c) << c;
  EXPECT_EQ(cp866::FromUnicode(U'€'), -1);
  EXPECT_EQ(cp866::FromUnicode(U'►'), -1) << "a typed glyph is never a control code";
  EXPECT_EQ(cp866::FromUtf8("Ж€x"), std::string("\x86x"));
  EXPECT_EQ(cp866::ToUtf8("\x10\x11\x18\x19"), "►◄↑↓");
}

TEST(Heap, ExhaustionIsTheHeapOverflowError) {
  plat::SetHeapLimit(100);
  void* p = HeapGet(60);
  try {
    HeapGet(60);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code, 203);
  }
  // The second 60 would have made 120 of 100. The 90 below fits only if these 60 bytes are given
  // back to the limit.
  HeapFree(p, 60);
  void* q = HeapGet(90);
  HeapFree(q, 90);
  plat::SetHeapLimit(0);
}
