#include "survey/questionnaire.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/mouse.hpp"
#include "platform/files.hpp"
#include "platform/mouse_driver.hpp"
#include "survey/items.hpp"
#include "survey/scoring.hpp"
#include "survey/state/state.hpp"
#include "tests/support/machine.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

constexpr uint8_t kWhiteOnBlue = 0x1F;  // what the menu leaves
constexpr uint8_t kPlain = 0x1E;        // yellow on blue
constexpr uint8_t kBar = 0x7F;

test::ScriptedBackend& Prepare(uint8_t attr = kWhiteOnBlue) {
  test::ScriptedBackend& s = test::FreshMachine();
  plat::SetAttr(attr);
  plat::ClearWindow();
  return s;
}

std::string Spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

std::string Repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Attributes of columns x1..x2 on row y, all equal to a.
bool AttrRun(int y, int x1, int x2, uint8_t a) {
  for (int x = x1; x <= x2; ++x)
    if (test::At(x, y) != a) return false;
  return true;
}

// ---- the item screen ----

struct HeaderCase {
  int item;
  const char* header;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << "item " << c.item; }

class ItemHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ItemHeaderTest, NumberAndPercentage) {
  const HeaderCase& c = GetParam();
  Prepare().Enter();
  AskItem(c.item);
  std::string header = cp866::FromUtf8(c.header);
  int len = static_cast<int>(header.size());
  EXPECT_EQ(test::Text(3, 5, 4 + len), header) << test::Utf8Row(3);
  EXPECT_EQ(test::Text(3, 5 + len, 72), Spaces(68 - len)) << "header is " << len << " long";
  EXPECT_TRUE(AttrRun(3, 5, 4 + len, 0x17)) << "light grey on blue";
}

INSTANTIATE_TEST_SUITE_P(Items, ItemHeaderTest,
                         ::testing::Values(HeaderCase{1, "Вопрос  1 ( 1 %)"},
                                           HeaderCase{9, "Вопрос  9 (15 %)"},
                                           HeaderCase{29, "Вопрос 29 (50 %)"},
                                           HeaderCase{57, "Вопрос 57 (100 %)"}));

TEST(AskItem, ScreenLayout) {
  for (int item : {1, 14, 40}) {
    SCOPED_TRACE("item " + std::to_string(item));
    Prepare().Enter();
    test::FillPattern();
    const ItemResponse r = AskItem(item);
    // The whole screen was cleared to blue.
    EXPECT_EQ(test::Text(5, 2, 79), Spaces(78));
    EXPECT_TRUE(AttrRun(5, 2, 79, kWhiteOnBlue));
    // The item's lines from row 6 in yellow on blue.
    const auto& lines = ItemLines(item);
    for (std::size_t i = 0; i < 3; ++i) {
      int y = 6 + static_cast<int>(i);
      std::string want = i < lines.size() ? std::string(lines[i]) : std::string();
      want.resize(80, ' ');
      EXPECT_EQ(test::Text(y, 2, 79), want.substr(1, 78)) << test::Utf8Row(y);
      if (i < lines.size()) {
        EXPECT_EQ(test::At(12, y), kPlain);
      }
    }
    // The two answers; the bar lies on "Да" after Enter.
    EXPECT_EQ(test::Text(11, 35, 41), std::string("    Да "_cp));
    EXPECT_EQ(test::Text(12, 35, 42), std::string("    Нет "_cp));
    EXPECT_TRUE(AttrRun(11, 35, 45, kBar));
    EXPECT_EQ(test::At(34, 11), kWhiteOnBlue);
    EXPECT_EQ(test::At(46, 11), kWhiteOnBlue);
    EXPECT_EQ(test::At(42, 12), kPlain);
    EXPECT_TRUE(AttrRun(12, 43, 45, kWhiteOnBlue));
    // Frame, status line and the input mark.
    EXPECT_EQ(test::Ch(1, 1), 0xC9);   // ╔
    EXPECT_EQ(test::Ch(1, 24), 0xC8);  // ╚
    EXPECT_EQ(test::Text(2, 73, 80), std::string("║ Ввод ║"_cp));
    EXPECT_EQ(test::At(23, 23), 0x2B);
    EXPECT_EQ(r.Answer, 1);
    EXPECT_EQ(plat::CurrentAttr(), kPlain);
  }
}

// ---- the answer bar ----

struct BarCase {
  const char* name;
  std::vector<std::vector<uint8_t>> keys;  // {c} plain key, {0, scan} extended key
  int16_t answer;
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class AnswerBarTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(AnswerBarTest, MovesAndAnswers) {
  const BarCase& c = GetParam();
  test::ScriptedBackend& s = Prepare();
  for (const auto& k : c.keys) {
    if (k[0] == 0)
      s.ExtKey(k[1]);
    else
      s.Key(k[0]);
  }
  s.Key('z');  // must stay unread
  EXPECT_EQ(AskItem(5).Answer, c.answer) << c.name;
  EXPECT_EQ(s.Pending(), 1u) << c.name;
  int on = 10 + c.answer, off = c.answer == 1 ? 12 : 11;
  EXPECT_TRUE(AttrRun(on, 35, 45, kBar)) << c.name;
  EXPECT_TRUE(AttrRun(off, 35, 42, kPlain)) << c.name << ": the bar left no trace";
}

const std::vector<uint8_t> kEnter = {13}, kUpKey = {0, 0x48}, kDownKey = {0, 0x50}, kEsc = {27},
                           kF1 = {0, 0x3B};

INSTANTIATE_TEST_SUITE_P(
    Keys, AnswerBarTest,
    ::testing::Values(
        BarCase{"Enter at once", {kEnter}, 1},
        BarCase{"up on yes stays", {kUpKey, kUpKey, kEnter}, 1},
        BarCase{"down", {kDownKey, kEnter}, 2},
        BarCase{"down on no stays", {kDownKey, kDownKey, kDownKey, kEnter}, 2},
        BarCase{"down then up", {kDownKey, kUpKey, kEnter}, 1},
        BarCase{"P and p move down", {{'P'}, kEnter}, 2},
        BarCase{"p then h", {{'p'}, {'h'}, kEnter}, 1},
        BarCase{"P then H", {{'P'}, {'H'}, kEnter}, 1},
        BarCase{"Esc and F1 ignored", {kEsc, kF1, {'x'}, {' '}, kEnter}, 1},
        BarCase{"ignored keys keep the row", {kDownKey, kEsc, kF1, {0, 0x4B}, kEnter}, 2},
        // Cyrillic letters on the same keys are not upper-cased into the bar keys.
        BarCase{"Cyrillic r", {{0xE0}, {0x90}, kEnter}, 1},
        // An extended key whose scan code is 13 counts as Enter, as the test is on codes.
        BarCase{"scan 13", {kDownKey, {0, 13}}, 2}));

TEST(AnswerPicker, BarLeavingARowRepaintsAllElevenCellsPlain) {
  test::ScriptedBackend& s = Prepare();
  s.Down();
  s.Up();
  s.Enter();
  AskItem(3);
  EXPECT_TRUE(AttrRun(11, 35, 45, kBar));
  EXPECT_TRUE(AttrRun(12, 35, 45, kPlain));
  EXPECT_EQ(test::At(46, 12), kWhiteOnBlue);
  EXPECT_EQ(test::Text(12, 35, 45), std::string("    Нет "_cp) + "   ");
}

TEST(AnswerPicker, StartsOnYesForEveryItem) {
  test::ScriptedBackend& s = Prepare();
  s.Down();
  s.Enter();
  s.Enter();
  EXPECT_EQ(AskItem(1).Answer, 2);
  EXPECT_EQ(AskItem(2).Answer, 1);
}

// ---- the mouse on the answer bar ----

// Cells of the bar's rows and of the "Ввод" mark, 0-based as the driver reports them.
constexpr int kBarCol = 40, kYesRow = 10, kNoRow = 11, kMarkCol = 76, kMarkRow = 1;

struct ClickCase {
  const char* name;
  // Queues the input; `before` is what comes before the item screen, delivered and not read.
  void (*before)(test::ScriptedBackend&);
  void (*script)(test::ScriptedBackend&);
  uint8_t answer;
  int moves;
  std::size_t unread;  // waits the answer leaves in the script, the Enter that closes it last
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class AnswerClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(AnswerClickTest, EachPressMadeOnTheScreenCountsOnce) {
  const ClickCase& c = GetParam();
  test::ScriptedBackend& s = Prepare();
  InitMouse();
  if (c.before) {
    c.before(s);
    plat::WaitForInput();
  }
  c.script(s);
  s.Enter();  // answers when a click was lost or taken for none
  const ItemResponse r = AskItem(5);
  EXPECT_EQ(r.Answer, c.answer);
  EXPECT_EQ(r.Moves, c.moves);
  EXPECT_EQ(s.Pending(), c.unread) << "a click was lost or counted twice";
}

// A press, then its release in a look of its own: while the program is busy between the two,
// both reach it before it reads the mouse.
void PressThenReleaseApart(test::ScriptedBackend& s, int col, int row) {
  s.MouseAt(col, row, 1);
  s.Unwaited();
  s.MouseAt(col, row, 0);
  s.Unwaited();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, AnswerClickTest,
    ::testing::Values(
        ClickCase{"two quick clicks on no", nullptr,
                  [](test::ScriptedBackend& s) {
                    s.ClickAt(kBarCol, kNoRow);
                    s.ClickAt(kBarCol, kNoRow);
                  },
                  2, 1, 1},
        ClickCase{"the first release apart from its press", nullptr,
                  [](test::ScriptedBackend& s) {
                    s.MouseAt(kBarCol, kYesRow);  // the pointer comes: the program is busy after
                    PressThenReleaseApart(s, kBarCol, kNoRow);
                    s.ClickAt(kBarCol, kNoRow);
                  },
                  2, 1, 1},
        ClickCase{"a release apart on the mark", nullptr,
                  [](test::ScriptedBackend& s) {
                    s.MouseAt(kBarCol, kYesRow);
                    s.Down();
                    PressThenReleaseApart(s, kMarkCol, kMarkRow);
                  },
                  2, 1, 1},
        ClickCase{"a release with the next press", nullptr,
                  [](test::ScriptedBackend& s) {
                    s.MouseAt(kBarCol, kNoRow, 1);  // read while held: the bar moves
                    s.MouseAt(kBarCol, kNoRow, 0);
                    s.MouseAt(kBarCol, kNoRow, 1);  // pressed again before the program looked
                    s.Join();
                    s.MouseAt(kBarCol, kNoRow, 0);
                  },
                  2, 1, 2},
        ClickCase{"a press held from before the screen",
                  [](test::ScriptedBackend& s) { s.MouseAt(kBarCol, kNoRow, 1); },
                  [](test::ScriptedBackend& s) {
                    s.MouseAt(kBarCol, kNoRow, 1);  // moved with it held
                    s.Unwaited();
                    s.MouseAt(kBarCol, kNoRow, 0);
                    s.Unwaited();
                    s.ClickAt(kBarCol, kNoRow);
                  },
                  2, 1, 0},
        ClickCase{"a click from before the screen",
                  [](test::ScriptedBackend& s) { s.ClickAt(kBarCol, kNoRow); },
                  [](test::ScriptedBackend& s) { s.MouseAt(kBarCol, kYesRow); }, 1, 0, 0}));

TEST(ReadAnswerKey, ParksCursorAndReportsMove) {
  test::ScriptedBackend& s = Prepare();
  s.Up();
  s.Keys("aP");
  s.Enter();
  int move = 99;
  plat::MoveCursor(40, 10);
  ReadAnswerKey(move);
  EXPECT_EQ(move, -1);
  EXPECT_EQ(test::CursorCol(), 1);
  EXPECT_EQ(test::CursorRow(), 1);
  ReadAnswerKey(move);
  EXPECT_EQ(move, 1);
  ReadAnswerKey(move);
  EXPECT_EQ(move, 0);
}

TEST(AskItem, KeyedAnswersThroughAllItemsScoreTheMaximum) {
  test::ScriptedBackend& s = Prepare();
  for (int n = 1; n <= 57; ++n) {
    if (ScoringKey[n].keyed == 2) s.Down();
    s.Enter();
  }
  ItemResponses items{};
  for (int n = 1; n <= 57; ++n) items[n] = AskItem(n);
  const ScaleScores scores = ScoreScales(items);
  EXPECT_EQ(scores.E, 24);
  EXPECT_EQ(scores.N, 24);
  EXPECT_EQ(scores.L, 9);
  EXPECT_EQ(s.Pending(), 0u);
}

// ---- frame, marks, instruction ----

TEST(StatusFrame, FrameAndStatusLine) {
  Prepare();
  StatusFrame();
  const std::string top = std::string("╔"_cp) + Repeat("═"_cp, 78) + std::string("╗"_cp);
  const std::string bottom = std::string("╚"_cp) + Repeat("═"_cp, 78) + std::string("╝"_cp);
  const std::string rule = std::string("╟"_cp) + Repeat("─"_cp, 78) + std::string("╢"_cp);
  EXPECT_EQ(test::Text(1), top);
  EXPECT_EQ(test::Text(24), bottom);
  EXPECT_EQ(test::Text(22), rule);
  for (int y = 2; y <= 23; ++y) {
    if (y == 22) continue;
    EXPECT_EQ(test::Ch(1, y), 0xBA) << "row " << y;
    EXPECT_EQ(test::Ch(80, y), 0xBA) << "row " << y;
    if (y != 23) {
      EXPECT_EQ(test::Text(y, 2, 79), Spaces(78)) << "row " << y;
    }
  }
  EXPECT_EQ(test::Text(23, 2, 79), Spaces(54) + std::string("тест  Айзенга . Q&T 1990"_cp));
  EXPECT_TRUE(AttrRun(23, 2, 79, 0x2B));
  EXPECT_EQ(test::At(1, 23), kWhiteOnBlue);
  EXPECT_EQ(test::At(80, 23), kWhiteOnBlue);
  EXPECT_TRUE(AttrRun(1, 1, 80, kWhiteOnBlue));
  EXPECT_TRUE(AttrRun(22, 1, 80, kWhiteOnBlue));
  EXPECT_EQ(test::Text(25), Spaces(80)) << "nothing scrolled";
  EXPECT_EQ(plat::CurrentAttr(), kWhiteOnBlue);
}

TEST(CornerMarks, InputAndOutput) {
  struct Case {
    void (*mark)(plat::TextFile&);
    const char* middle;
  };
  for (const Case& c : {Case{InputMark, "║ Ввод ║"}, Case{OutputMark, "║ Вывод║"}}) {
    Prepare(kPlain);
    StatusFrame();
    c.mark(plat::Console);
    EXPECT_EQ(test::Text(1, 73, 80), std::string("╔══════╗"_cp));
    EXPECT_EQ(test::Text(2, 73, 80), cp866::FromUtf8(c.middle));
    EXPECT_EQ(test::Text(3, 73, 80), std::string("╚══════╝"_cp));
    for (int y = 1; y <= 3; ++y) {
      EXPECT_TRUE(AttrRun(y, 73, 80, 0x4F)) << "row " << y;
      EXPECT_EQ(test::At(72, y), kPlain) << "row " << y;
    }
    EXPECT_EQ(test::Ch(72, 1), 0xCD) << "frame left of the mark untouched";
    EXPECT_EQ(test::Ch(80, 4), 0xBA) << "frame below the mark untouched";
    EXPECT_EQ(plat::CurrentAttr(), kPlain);
  }
}

TEST(ShowInstruction, RowsAndLengths) {
  struct Row {
    int y;
    const char* text;
    int length;
  };
  const Row rows[] = {
      {4, "                             И Н С Т Р У К Ц И Я", 48},
      {6, "              Вашему вниманию предлагается несколько вопросов.", 62},
      {7, "              И к каждому из них по два варианта ответа.", 56},
      {8, "                      Для ответа, пользуясь клавишами", 53},
      {9, "              \"курсор вверх\" и \"курсор вниз\", подведите светящийся", 66},
      {10, "               прямоугольник к выбранному ответу и", 50},
      {11, "               нажмите клавишу <ВК> или <ВВОД>.", 47},
      {13, "              Ответы на вопросы следует давать в быстром темпе.", 63},
      {14, "              Важна Ваша первая реакция на вопрос, а не результат", 65},
      {15, "              долгих размышлений.", 33},
      {19, "              Если инструкция Вам понятна, нажмите <ENTER>", 58},
  };
  Prepare();
  ShowInstruction();
  std::vector<bool> used(26, false);
  for (const Row& r : rows) {
    std::string want = cp866::FromUtf8(r.text);
    ASSERT_EQ(static_cast<int>(want.size()), r.length) << r.text;
    want.resize(80, ' ');
    EXPECT_EQ(test::Text(r.y), want) << test::Utf8Row(r.y);
    EXPECT_TRUE(AttrRun(r.y, 1, 80, kWhiteOnBlue));
    used[static_cast<std::size_t>(r.y)] = true;
  }
  for (int y = 1; y <= 25; ++y)
    if (!used[static_cast<std::size_t>(y)]) {
      EXPECT_EQ(test::Text(y), Spaces(80)) << "row " << y;
    }
  EXPECT_EQ(test::CursorRow(), 20);
}

TEST(ShowItemText, WritesLinesToAFile) {
  Prepare();
  test::TempFolder folder("zr7-item");
  std::string path = folder / "item14.txt";
  plat::TextFile f;
  ASSERT_EQ(plat::TextRewrite(f, path), 0);
  ShowItemText(f, 14);
  plat::TextClose(f);
  std::string want;
  for (std::string_view line : ItemLines(14)) (want += line) += "\r\n";
  plat::TextFile in;
  ASSERT_EQ(plat::TextReset(in, path), 0);
  std::string got;
  for (int c; (c = plat::TextRead(in)) >= 0;) got += static_cast<char>(c);
  plat::TextClose(in);
  EXPECT_EQ(got, want);
}

// ---- PaintAttr ----

TEST(PaintAttr, RepaintsNPlusOneCellsKeepingCharacters) {
  struct Case {
    int16_t n;
    int painted;  // cells from column 11
  };
  for (Case c : {Case{3, 4}, Case{0, 1}, Case{-1, 0}, Case{-5, 0}}) {
    Prepare(0x07);
    plat::MoveCursor(10, 5);
    plat::WriteStr("ABCDEFGH");
    plat::SetAttr(0x1E);
    plat::MoveCursor(11, 5);
    PaintAttr(c.n, 0x70);
    EXPECT_EQ(test::Text(5, 10, 17), "ABCDEFGH") << "n " << c.n;
    for (int x = 10; x <= 17; ++x) {
      bool inside = x >= 11 && x < 11 + c.painted;
      EXPECT_EQ(test::At(x, 5), inside ? 0x70 : 0x07) << "n " << c.n << " column " << x;
    }
    EXPECT_EQ(test::CursorCol(), 11 + c.painted) << "n " << c.n;
    EXPECT_EQ(test::CursorRow(), 5);
    EXPECT_EQ(plat::CurrentAttr(), 0x1E);
  }
}

TEST(PaintAttr, WorksInWindowCoordinates) {
  Prepare(0x07);
  plat::MoveCursor(20, 8);
  plat::WriteStr("xyz");
  plat::SetWindow(11, 5, 60, 15);
  plat::MoveCursor(11, 4);  // screen column 21, row 8
  PaintAttr(1, 0x4E);
  EXPECT_EQ(test::At(20, 8), 0x07);
  EXPECT_EQ(test::At(21, 8), 0x4E);
  EXPECT_EQ(test::At(22, 8), 0x4E);
  EXPECT_EQ(test::Text(8, 20, 22), "xyz");
}

// ---- WaitAck ----

TEST(WaitAck, KeyEndsTheWaitAndIsDiscarded) {
  test::ScriptedBackend& s = Prepare();
  s.Key('x');
  s.Key('y');
  WaitAck();
  EXPECT_EQ(s.Pending(), 1u) << "returned after the first key";
  EXPECT_EQ(plat::ReadKeyByte(), 'y') << "the first key was not left in the buffer";
}

TEST(WaitAck, DrainsEveryKeyWaiting) {
  test::ScriptedBackend& s = Prepare();
  s.Burst("abc");
  s.Key('z');
  WaitAck();
  EXPECT_EQ(plat::ReadKeyByte(), 'z');
}

TEST(WaitAck, LeftButtonEndsTheWait) {
  test::ScriptedBackend& s = Prepare();
  s.MouseAt(10, 5, 0);  // a move alone does not count
  s.MouseAt(12, 5, 2);  // nor the right button
  s.MouseAt(12, 5, 1);
  s.Key('z');
  WaitAck();
  EXPECT_EQ(s.Pending(), 1u);
  EXPECT_NE(MousePresent, 0);
  EXPECT_FALSE(plat::MousePointerShown());
  EXPECT_EQ(plat::ReadKeyByte(), 'z');
}

TEST(WaitAck, KeysTypedWithTheButtonHeldAreDiscarded) {
  test::ScriptedBackend& s = Prepare();
  s.MouseAt(3, 3, 1);
  s.Burst("ab");
  s.Key('z');
  plat::WaitForInput();  // the button goes down
  plat::WaitForInput();  // keys arrive while it is held
  WaitAck();
  EXPECT_EQ(s.Pending(), 1u);
  EXPECT_EQ(plat::ReadKeyByte(), 'z');
}

TEST(WaitAck, WithoutMouseDriverOnlyKeysCount) {
  test::ScriptedBackend& s = Prepare();
  MousePresent = 2;  // found at start-up, gone now
  s.mousePresent = false;
  s.MouseAt(1, 1, 1);
  s.Key('q');
  s.Key('z');
  WaitAck();
  EXPECT_EQ(MousePresent, 0);
  EXPECT_EQ(s.Pending(), 1u);
  EXPECT_EQ(plat::ReadKeyByte(), 'z');
}

TEST(WaitAck, ExtendedKeyIsDiscardedWhole) {
  test::ScriptedBackend& s = Prepare();
  s.F1();
  s.Key('z');
  WaitAck();
  EXPECT_EQ(plat::ReadKeyByte(), 'z') << "no scan code left behind";
}

}  // namespace
