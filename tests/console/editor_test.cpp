/*
 * Drives the field editor with scripted key presses and checks the text it returns, the two exit
 * flags, the screen cells, the cursor and the tones. A test queues its keys in the scripted
 * backend first and then calls the editor, which takes them one after another until a key ends the
 * edit. The editor's options, its key filter and the machine are shared global state, so the
 * fixture resets them around each test, and tests that run tables of edits start each edit on a
 * fresh machine. Text fields come first, then key decoding and the layout table, then the number
 * fields built on the same editing keys.
 */
#include "console/editor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "tests/support/machine.hpp"
#include "tests/support/scripted_backend.hpp"

using test::At;
using test::Ch;

namespace {

// Key codes as the editor reads them: a character, or the scan code times 256.
constexpr uint16_t Ext(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
// Ctrl-P and Ctrl-Q are prefixes: the first asks for the next key as a literal character, the
// second for the second half of a two-key command, so each uses up the key queued after it.
constexpr uint16_t kEnter = 13, kEsc = 27, kBack = 8, kCtrlP = 0x10, kCtrlQ = 0x11;
// The scan code sits in the high byte and the low byte stays 0, so Left is 0x4B00. That zero low
// byte is what tells an extended key from a character.
constexpr uint16_t kF1 = Ext(0x3B), kHome = Ext(0x47), kEnd = Ext(0x4F), kLeft = Ext(0x4B),
                   kRight = Ext(0x4D), kCtrlLeft = Ext(0x73), kCtrlRight = Ext(0x74),
                   kDel = Ext(0x53), kCtrlEnd = Ext(0x75), kCtrlHome = Ext(0x77), kIns = Ext(0x52),
                   kUp = Ext(0x48), kDown = Ext(0x50);

using Keys = std::vector<uint16_t>;

Keys Typed(std::string_view s) { return Keys(s.begin(), s.end()); }
// Keys is only an alias of std::vector, so argument-dependent lookup would not find this operator;
// it works because its users are in the same namespace. The left side is taken by value, which
// lets a chain of sums leave its operands unchanged.
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sends each code to the script in the form its low byte calls for: 0x61 goes in as a character,
// 0x4B00 as the extended key 0x4B. A code of 0 therefore goes in as an extended key with scan code
// 0, which the Ctrl-P test relies on.
void Queue(const Keys& keys) {
  for (uint16_t k : keys) {
    if (k & 0xFF)
      test::Script().Key(static_cast<uint8_t>(k));
    else
      test::Script().ExtKey(static_cast<uint8_t>(k >> 8));
  }
}

// Returns the pitches in the order they sounded, so one comparison checks both how many tones
// there were and which. A refused key in a text field gives 1000 Hz; a refused number gives 400 Hz
// followed by 200 Hz.
std::vector<unsigned> Beeps() {
  std::vector<unsigned> hz;
  for (const test::ToneRec& t : test::Script().Tones()) {
    EXPECT_EQ(t.ms, 100u);
    hz.push_back(t.hz);
  }
  return hz;
}

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshMachine();
    // Puts the key filter back but leaves the editing options as they are, so the next call is
    // needed as well.
    InitEditor();
    ResetEditorOptions();
  }
  // The options are globals that outlive the test, so a change made here would otherwise reach
  // whatever runs next in the same process.
  void TearDown() override { ResetEditorOptions(); }
};

struct Outcome {
  std::string value;
  bool escaped = true, help = true;  // the editor must clear both
};

// The prompt "Name: " at (5, 3): the field starts at column 11.
constexpr int kFieldCol = 11, kFieldRow = 3;

// The keys must be queued before the call, because the editor returns only once the edit has
// ended. Keys may be empty when the test has filled the script itself, for instance with a burst.
// The attributes are 0x1E for the prompt, 0x1F for the field and 0x4F for control characters
// inside it.
Outcome Edit(std::string initial, const Keys& keys, uint8_t width = 10) {
  Queue(keys);
  // Only the text is given, so both flags keep their default of true and a false afterwards proves
  // that the editor wrote it.
  Outcome o{std::move(initial)};
  EditField("Name: ", 5, 3, width, 0x1E, 0x1F, 0x4F, o.escaped, o.value, o.help);
  EXPECT_EQ(test::Script().Pending(), 0u) << "the edit ended before the script did";
  return o;
}

std::string Cp(std::string_view s) { return std::string(s); }

TEST_F(EditorTest, EditingCommands) {
  // Rows are filled by position, so one that needs a late member must spell out those before it: a
  // row that expects a beep repeats the width and all five options first. The defaults are insert
  // mode, cursor at the end and trimming on.
  struct Case {
    const char* name;
    std::string initial;
    Keys keys;
    std::string expected;
    uint8_t width = 10;
    bool cyrillic = false, upcase = false, insert = true, atEnd = true, trim = true;
    int beeps = 0;
  };
  const std::string ivanov = "Иванов"_cp;
  // A character typed as the very first key replaces the whole text, so rows that edit the initial
  // text start with a cursor key or a command. In the row with two refusals, the first Enter
  // follows Ctrl-P and is refused like the Ctrl-A before it; only the second Enter ends the edit.
  const Case cases[] = {
      {"a first character replaces the text", ivanov, Keys{'a', kEnter}, Cp("Ф"_cp), 10, true},
      {"Backspace first keeps it", ivanov, Keys{kBack, kEnter}, Cp("Ивано"_cp)},
      {"Latin, shifted and Russian keys give the same letter", "",
       Keys{'v', 'V', 0x8C, '1', ' ', '2', kEnter}, Cp("МММ1 2"_cp), 10, true},
      {"without conversion Latin stays", "", Typed("vq[") + Keys{kEnter}, "vq["},
      {"upcase before the filter", "", Typed("az1") + Keys{kEnter}, "AZ1", 10, false, true},
      {"a cursor key first keeps the text", "abc", Keys{kLeft, 'x', kEnter}, "abxc"},
      {"Home and End", "abc", Keys{kHome, 'x', kEnd, 'y', kEnter}, "xabcy"},
      {"Ctrl-S and Ctrl-D move", "abc", Keys{0x13, 0x13, 0x04, 'x', kEnter}, "abxc"},
      {"Right stops after the text", "ab", Keys{kHome, kRight, kRight, kRight, 'x', kEnter}, "abx"},
      {"Left stops at the start", "ab", Keys{kHome, kLeft, 'x', kEnter}, "xab"},
      {"word left from d lands on c", "ab  cd", Keys{kLeft, kCtrlLeft, '*', kEnter}, "ab  *cd"},
      {"Ctrl-A from the end", "ab  cd", Keys{0x01, '*', kEnter}, "ab  *cd"},
      {"word left over blanks to the first word", "ab  cd", Keys{kLeft, kLeft, 0x01, '*', kEnter},
       "*ab  cd"},
      {"word left at the start stays", "ab", Keys{kHome, 0x01, '*', kEnter}, "*ab"},
      {"word right from a lands on c", "ab  cd", Keys{kHome, kCtrlRight, '*', kEnter}, "ab  *cd"},
      {"word right from the last word goes after it", "ab  cd",
       Keys{kHome, 0x06, 0x06, '*', kEnter}, "ab  cd*"},
      {"Ctrl-T on a deletes ab and the blanks", "ab  cd", Keys{kHome, 0x14, kEnter}, "cd"},
      {"Ctrl-T on a blank deletes the blanks only", "ab  cd",
       Keys{kHome, kRight, kRight, 0x14, kEnter}, "abcd"},
      {"Ctrl-T at the end does nothing", "ab", Keys{0x14, kEnter}, "ab"},
      {"Del and Ctrl-G", "abc", Keys{kHome, kDel, 0x07, kEnter}, "c"},
      {"Del at the end does nothing", "abc", Keys{kDel, kEnter}, "abc"},
      {"Backspace at the start does nothing", "abc", Keys{kHome, kBack, kEnter}, "abc"},
      {"Ctrl-Backspace", "abc", Keys{0x7F, kEnter}, "ab"},
      {"Ctrl-End", "abcdef", Keys{kHome, kRight, kRight, kCtrlEnd, kEnter}, "ab"},
      {"Ctrl-Q Y", "abcdef", Keys{kHome, kRight, kCtrlQ, 'y', kEnter}, "a"},
      {"Ctrl-Home", "abcdef", Keys{kLeft, kLeft, kCtrlHome, '*', kEnter}, "*ef"},
      {"Ctrl-Y", "abc", Keys{0x19, 'x', kEnter}, "x"},
      {"Ctrl-X", "abc", Keys{0x18, kEnter}, ""},
      {"Ctrl-R restores", "abc", Keys{kBack, kBack, 0x12, '*', kEnter}, "abc*"},
      {"Ctrl-Q L restores", "abc", Keys{kBack, kCtrlQ, 'L', '*', kEnter}, "abc*"},
      {"Ctrl-Q S and Ctrl-Q Ctrl-D", "abc", Keys{kCtrlQ, 's', '*', kCtrlQ, 0x04, '#', kEnter},
       "*abc#"},
      {"keys without a command", "abc",
       Keys{9, kUp, kDown, Ext(0x49), Ext(0x51), Ext(0x3C), 0x03, 0x1A, kCtrlQ, 'x', kEnter},
       "abc"},
      {"overwrite after Ins", "abc", Keys{kIns, kHome, 'x', kEnter}, "xbc"},
      {"overwrite appends after the text", "ab", Keys{kIns, 'c', kEnter}, "abc"},
      {"Ins twice is insert again", "abc", Keys{kIns, kIns, kHome, 'x', kEnter}, "xabc"},
      {"overwrite from the start", "abc", Keys{kHome, 'x', 'y', kEnter}, "xyc", 10, false, false,
       false},
      {"cursor at the start", "abc", Keys{kDel, kEnter}, "bc", 10, false, false, true, false},
      {"a long text is cut to the field", "abcdefghijkl", Keys{kEnter}, "abcdefghij"},
      {"blanks trimmed", "  ab  ", Keys{kEnter}, "ab"},
      {"blanks kept without trimming", "  ab  ", Keys{kEnter}, "  ab  ", 10, false, false, true,
       true, false},
      {"full field refuses in insert mode", "abcde", Keys{kEnd, 'x', kEnter}, "abcde", 5, false,
       false, true, true, true, 1},
      {"full field refuses in overwrite mode at the end", "abcde", Keys{kIns, 'x', kEnter}, "abcde",
       5, false, false, true, true, true, 1},
      {"overwrite in a full field", "abcde", Keys{kIns, kHome, 'x', kEnter}, "xbcde", 5},
      {"a field of width 0 takes nothing", "abc", Keys{'x', kEnter}, "", 0, false, false, true,
       true, true, 1},
      {"Ctrl-P then a control key is refused", "ab", Keys{kCtrlP, 0x01, kCtrlP, kEnter, kEnter},
       "ab", 10, false, false, true, true, true, 2},
      {"Ctrl-P before an extended key is refused", "", Keys{kCtrlP, kLeft, kEnter}, "", 10, false,
       false, true, true, true, 1},
      {"Ctrl-P then a character types it", "ab", Keys{kCtrlP, 'q', kEnter}, Cp("Й"_cp), 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the tones and the screen of the previous row, so that the beep count belongs to this
    // row alone.
    test::FreshMachine();
    // All five options are assigned on each pass, so no row inherits a setting from the one
    // before.
    EditCyrillic = c.cyrillic;
    EditUpcase = c.upcase;
    EditInsert = c.insert;
    EditCursorAtEnd = c.atEnd;
    EditTrim = c.trim;
    Outcome o = Edit(c.initial, c.keys, c.width);
    EXPECT_EQ(o.value, c.expected) << cp866::ToUtf8(o.value);
    EXPECT_FALSE(o.escaped);
    EXPECT_FALSE(o.help);
    // Parentheses build a list of c.beeps equal tones, empty for 0; braces would make a list of
    // two numbers.
    EXPECT_EQ(Beeps(), std::vector<unsigned>(c.beeps, 1000u));
  }
}

TEST_F(EditorTest, ControlCodesAfterCtrlPAreRefusedAndNeverStored) {
  Keys literal;
  // Enter and Esc are among these codes. After Ctrl-P they must be refused instead of ending the
  // edit, otherwise the keys behind them would still be pending when Edit checks the script.
  for (uint16_t c = 0; c < 0x20; ++c) literal.push_back(c);
  literal.push_back(0x7F);
  for (uint16_t k : {kLeft, kF1, kDel, Ext(0x1E)}) literal.push_back(k);
  for (uint16_t k : literal) {
    SCOPED_TRACE(k);
    test::FreshMachine();
    EditCyrillic = true;
    // The refused pair still ends the state in which a first character replaces the text, so c is
    // added after ab and, with the Russian layout on, becomes С.
    Outcome o = Edit("ab", Keys{kCtrlP, k, 'c', kEnter});
    EXPECT_EQ(o.value, "abС"_cp.str()) << "the refused key was no first key either";
    EXPECT_EQ(Beeps(), std::vector<unsigned>{1000u});
  }
}

// A text the field is given with a NUL in it (a value from an earlier edit, a stored name)
// comes back without it, whichever way the edit ends.
TEST_F(EditorTest, ANulIsNeverStored) {
  // The lengths are given explicitly because a std::string built from a plain literal stops at the
  // first NUL. In the row of twelve characters the field is 10 wide, and the expected text is the
  // ten letters before the NUL.
  struct Case {
    std::string Initial;
    Keys Typed;
    std::string Want;
  } cases[] = {
      {std::string("a\0b", 3), {kEnter}, "ab"},
      {std::string("\0\0ab", 4), {kEnd, 'c', kEnter}, "abc"},
      {std::string("ab\0", 3), {kEsc}, "ab"},
      {std::string("abcdefghij\0k", 12), {kEnter}, "abcdefghij"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    test::FreshMachine();
    Outcome o = Edit(c.Initial, c.Typed);
    EXPECT_EQ(o.value, c.Want);
  }
}

TEST_F(EditorTest, KeysArrivingTogetherThatDoNotFitShareOneTone) {
  // A paste with its Enter: the field takes what fits, the rest is one refusal.
  test::Script().Burst("abcdefghij\r");
  // Five letters fill the field; the other five arrive in the same burst and share one tone. No
  // keys are passed because the burst brings its own Enter, which still ends the edit.
  Outcome o = Edit("", Keys{}, 5);
  EXPECT_EQ(o.value, "abcde");
  EXPECT_EQ(Beeps(), std::vector<unsigned>{1000u});

  // Keys typed one by one are refused one by one; a new paste has a tone of its own.
  test::FreshMachine();
  test::Script().ExtKey(0x4F);  // End: the text is kept
  test::Script().Key('x');
  test::Script().Key('y');
  // Both z and the pair Ctrl-P, Ctrl-A are refused, but they arrive together and sound once. With
  // one tone each for x and y that makes three.
  test::Script().Burst("zz\x10\x01");
  test::Script().Key(kEnter);
  o = Edit("abcde", Keys{}, 5);
  EXPECT_EQ(o.value, "abcde");
  EXPECT_EQ(Beeps(), std::vector<unsigned>(3, 1000u));
}

TEST_F(EditorTest, EscAndF1ReturnTheInitialTextCutAndTrimmed) {
  for (uint16_t end : {kEsc, kF1}) {
    SCOPED_TRACE(end);
    test::FreshMachine();
    // The order of cutting and trimming shows in the result: ten characters cut to the width of 8
    // leave two blanks and abcdef, which trims to abcdef. Trimming first would have kept abcdefgh.
    // The Backspace, x and y typed before the end key are all thrown away.
    Outcome o = Edit("  abcdefgh", Keys{kBack, 'x', kHome, 'y', end}, 8);
    EXPECT_EQ(o.value, "abcdef");
    EXPECT_EQ(o.escaped, end == kEsc);
    EXPECT_EQ(o.help, end == kF1);
    EXPECT_EQ(test::Text(kFieldRow, kFieldCol, kFieldCol + 7), "  abcdef") << "shown untrimmed";
  }
}

TEST_F(EditorTest, PromptFieldAndControlCharactersAreDrawnInTheirAttributes) {
  // The attribute and the break flag get known values first, so the checks at the end can tell
  // that the edit left both as it found them.
  plat::SetAttr(0x07);
  plat::CheckBreak = true;
  // Control codes can only come in with the initial text.
  const std::string initial = std::string("  ab\x01\x1F", 6) + std::string(1, '\0');
  Outcome o = Edit(initial, Keys{kEnd, kEnter});
  EXPECT_EQ(o.value, initial.substr(2, 4)) << "the NUL is dropped";
  EXPECT_EQ(test::Text(3, 5, 10), "Name: ");
  EXPECT_EQ(At(5, 3), 0x1E);
  EXPECT_EQ(At(10, 3), 0x1E);
  // "  abA_" then blanks to the width of 10.
  EXPECT_EQ(test::Text(3, kFieldCol, kFieldCol + 9), "  abA_    ");
  // Cells 4 and 5 hold the control codes, drawn as the character 0x40 above each code: 0x01 as A,
  // 0x1F as an underscore. The other cells, padding included, keep the field's own attribute.
  for (int i = 0; i < 10; ++i) {
    bool control = i >= 4 && i <= 5;
    EXPECT_EQ(At(kFieldCol + i, 3), control ? 0x4F : 0x1F) << i;
  }
  EXPECT_EQ(Ch(kFieldCol + 10, 3), ' ') << "nothing beyond the field";
  EXPECT_EQ(At(kFieldCol + 10, 3), 0x07);
  EXPECT_EQ(plat::CurrentAttr(), 0x07);
  EXPECT_TRUE(plat::CheckBreak);
  EXPECT_EQ(test::Script().bells, 0);
}

// Records the cursor and its shape each time the program waits for a key.
class CursorWatch : public test::ScriptedBackend {
 public:
  struct Seen {
    int col, row, start, end;
    bool operator==(const Seen&) const = default;
  };
  // The view counts columns and rows from 0, while the editor and these tests count from 1.
  void Present(const plat::ScreenView& view) override {
    ScriptedBackend::Present(view);
    last = {view.cursorCol + 1, view.cursorRow + 1, view.cursorStart, view.cursorEnd};
  }
  void GetInput(std::vector<plat::InputEvent>& out, bool wait) override {
    // Only calls that wait are recorded, since a poll without waiting would add entries that match
    // no key. The entry is the cursor as last presented, taken before the next key is delivered.
    if (wait) seen.push_back(last);
    ScriptedBackend::GetInput(out, wait);
  }
  Seen last{};
  std::vector<Seen> seen;
};

TEST_F(EditorTest, CursorPositionAndShapeWhileWaiting) {
  CursorWatch watch;
  plat::SetBackend(&watch);
  // Splits the codes as Queue does, which cannot be used here because it feeds the shared script
  // and not this backend.
  for (uint16_t k : Keys{kLeft, 'x', kIns, kCtrlP, 'y', kHome, kEnter}) {
    if (k & 0xFF)
      watch.Key(static_cast<uint8_t>(k));
    else
      watch.ExtKey(static_cast<uint8_t>(k >> 8));
  }
  bool escaped = false, help = false;
  std::string value = "abc";
  EditField("Name: ", 5, 3, 10, 0x1E, 0x1F, 0x4F, escaped, value, help);
  // The backend was set by address, so the shared one must be back in place before watch goes out
  // of scope.
  plat::SetBackend(&test::Script());
  using S = CursorWatch::Seen;
  // There is one entry for each key waited for, showing the state before that key takes effect.
  // The column is 11 plus the number of characters left of the cursor, so the end of abc gives 14.
  // Ctrl-P and its literal key are two separate waits.
  const std::vector<S> want = {
      {14, 3, 7, 10},  // after "abc", insert shape
      {13, 3, 7, 10},  // Left
      {14, 3, 7, 10},  // x inserted before c
      {14, 3, 0, 18},  // Ins: block
      {14, 3, 0, 18},  // waiting for the literal key
      {15, 3, 0, 18},  // y overwrote c
      {11, 3, 0, 18},  // Home
  };
  EXPECT_EQ(watch.seen, want);
  EXPECT_EQ(value, "abxy");
  uint8_t start = 0, end = 0;
  plat::BiosCursorShape(start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 18) << "the shape of the last mode stays";
}

TEST_F(EditorTest, AFieldPastTheWindowEdgeWritesNothingElsewhere) {
  test::FillPattern();
  // Taken after the pattern is laid down, so any character wrapped from the end of row 1 would
  // show as a difference.
  std::string row2 = test::Text(2);
  Queue(Keys{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', kEnter});
  bool escaped = false, help = false;
  std::string value;
  // With an empty prompt the field starts at column 75 and its width of 10 would reach column 84.
  // The text takes all eight letters, but only the six in columns 75 to 80 can be seen.
  EditField("", 75, 1, 10, 0x1E, 0x1F, 0x4F, escaped, value, help);
  EXPECT_EQ(value, "abcdefgh");
  EXPECT_EQ(test::Text(1, 75, 80), "abcdef");
  EXPECT_EQ(test::Text(2), row2);
}

TEST_F(EditorTest, DecodeKeyTable) {
  struct Case {
    uint16_t key;
    EditCommand command;
  };
  // Command 0 means the key does nothing and 1 an ordinary character, which includes 0x80 and 0xFF
  // but not 0x7F, an alias of Backspace. Several keys may share a command, as Left and Ctrl-S
  // share 8. Ctrl-Q is left out because decoding it reads another key.
  const Case cases[] = {
      {' ', 1},        {'a', 1},       {0x80, 1},        {0xFF, 1},       {0x7F, 12},
      {0x10, 2},       {0x0D, 3},      {0x1B, 4},        {0x12, 5},       {kHome, 6},
      {kEnd, 7},       {kLeft, 8},     {0x13, 8},        {kRight, 9},     {0x04, 9},
      {kCtrlLeft, 10}, {0x01, 10},     {kCtrlRight, 11}, {0x06, 11},      {0x08, 12},
      {kDel, 13},      {0x07, 13},     {kCtrlEnd, 14},   {kCtrlHome, 15}, {0x19, 16},
      {0x18, 16},      {0x14, 17},     {kIns, 18},       {kF1, 19},       {0x09, 0},
      {0x03, 0},       {0x0A, 0},      {0x1F, 0},        {kUp, 0},        {kDown, 0},
      {Ext(0x49), 0},  {Ext(0x51), 0}, {Ext(0x3C), 0},   {Ext(0x44), 0},  {0, 0},
      {0x0141, 0},  // never produced by the keyboard: not a character
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeKey(c.key), c.command) << std::hex << c.key;
}

TEST_F(EditorTest, CtrlQReadsOneMoreKey) {
  struct Case {
    uint8_t second;
    EditCommand command;
  };
  // The second key counts the same as a small letter, a capital or the control code of that
  // letter: s, S and 0x13 all give 6. A letter without a meaning gives 0, and so does a second
  // Ctrl-Q.
  const Case cases[] = {{'s', 6},  {'S', 6},  {0x13, 6}, {'d', 7},   {'D', 7},
                        {0x04, 7}, {'y', 14}, {'Y', 14}, {0x19, 14}, {'l', 5},
                        {'L', 5},  {0x0C, 5}, {'x', 0},  {'q', 0},   {0x11, 0}};
  for (const Case& c : cases) {
    // DecodeKey gets the prefix as its argument and takes the second key from the keyboard itself,
    // so that key must already be queued.
    test::Script().Key(c.second);
    EXPECT_EQ(DecodeKey(kCtrlQ), c.command) << int(c.second);
  }
  // An extended key after the prefix is used up whole: its scan code is not the next key.
  test::Script().ExtKey(0x4B);
  test::Script().Key('z');
  EXPECT_EQ(DecodeKey(kCtrlQ), 0);
  EXPECT_EQ(plat::ReadKeyByte(), 'z');
}

TEST_F(EditorTest, ReadKeyCodeJoinsExtendedKeys) {
  test::Script().Key('a');
  test::Script().ExtKey(0x48);
  // 0xE0 is a character code of its own here and comes back as such, not as the lead byte of an
  // extended key.
  test::Script().Key(0xE0);
  EXPECT_EQ(ReadKeyCode(), 0x61);
  EXPECT_EQ(ReadKeyCode(), 0x4800);
  EXPECT_EQ(ReadKeyCode(), 0xE0);
}

TEST_F(EditorTest, CyrTableMapsTheRussianLayoutOnly) {
  // Latin keys and their Russian capitals as CP866 codes.
  const std::pair<std::string_view, uint8_t> keys[] = {
      {"qQ", 0x89}, {"wW", 0x96}, {"eE", 0x93}, {"rR", 0x8A}, {"tT", 0x85},  {"yY", 0x8D},
      {"uU", 0x83}, {"iI", 0x98}, {"oO", 0x99}, {"pP", 0x87}, {"{[", 0x95},  {"}]", 0x9A},
      {"aA", 0x94}, {"sS", 0x9B}, {"dD", 0x82}, {"fF", 0x80}, {"gG", 0x8F},  {"hH", 0x90},
      {"jJ", 0x8E}, {"kK", 0x8B}, {"lL", 0x84}, {":;", 0x86}, {"\"'", 0x9D}, {"zZ", 0x9F},
      {"xX", 0x97}, {"cC", 0x91}, {"vV", 0x8C}, {"bB", 0x88}, {"nN", 0x92},  {"mM", 0x9C},
      {"<,", 0x81}, {">.", 0x9E}};
  // The expected table starts with each code mapped to itself and the layout is laid over it.
  // Comparing all 256 entries then also catches a digit, a control code or a CP866 letter that was
  // changed by mistake.
  uint8_t want[256];
  for (int i = 0; i < 256; ++i) want[i] = static_cast<uint8_t>(i);
  for (auto [pair, letter] : keys)
    for (char k : pair) want[static_cast<uint8_t>(k)] = letter;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(CyrTable[i], want[i]) << std::hex << i;
}

TEST_F(EditorTest, InitEditorKeepsTheOptionsAndTheFilterIsReplaceable) {
  EditInsert = false;
  EditCyrillic = true;
  // This filter turns z into command 3, the one Enter gives, so the edit ends without an Enter in
  // the script. It matches z even with the Russian layout on, so the filter sees the key before it
  // is converted.
  KeyFilter = [](uint16_t key) -> EditCommand { return key == 'z' ? 3 : DecodeKey(key); };
  Outcome o = Edit("", Keys{'a', 'z'});
  EXPECT_EQ(o.value, Cp("Ф"_cp));
  InitEditor();
  EXPECT_EQ(KeyFilter, &DecodeKey);
  EXPECT_FALSE(EditInsert);
  EXPECT_TRUE(EditCyrillic);
}

// A tab is not a blank: it survives at either end of the text. A text made only of blanks becomes
// empty.
TEST_F(EditorTest, TrimSpacesRemovesOnlyBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"   ", ""}, {" a b ", "a b"}, {"\ta\t", "\ta\t"}, {"ab", "ab"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimSpaces(in), out) << in;
}

// ---- numeric fields ----

struct NumberRun {
  int32_t value;
  bool escaped = true, help = true;
};

NumberRun EditNumber(int32_t initial, int32_t min, int32_t max, const Keys& keys) {
  Queue(keys);
  NumberRun r{initial};
  // The width of 12 holds even the longest text tried, the eleven characters of -2147483649, so a
  // refusal comes from the number itself and not from a field that is too short.
  EditLongInt("Year: ", 5, 3, 12, 0x1E, 0x1F, min, max, r.escaped, r.value, r.help);
  EXPECT_EQ(test::Script().Pending(), 0u);
  return r;
}

std::vector<unsigned> TwoTone(int times) {
  std::vector<unsigned> v;
  for (int i = 0; i < times; ++i) v.insert(v.end(), {400u, 200u});
  return v;
}

TEST_F(EditorTest, NumberTextsAreParsed) {
  struct Case {
    const char* text;
    bool valid;
    int32_t value;
  };
  // Limits of 0 and 0 turn the range check off, so what remains is the syntax and the 32-bit
  // range. A dollar sign starts a hexadecimal number and the minus sign goes before it, so -$10 is
  // -16. The pairs around 2147483647 and -2147483648 test the last value that fits and the first
  // that does not.
  const Case cases[] = {
      {"1950", true, 1950},
      {"+12", true, 12},
      {"-7", true, -7},
      {"007", true, 7},
      {"$FF", true, 255},
      {"$ff", true, 255},
      {"-$10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$100000000", false, 0},
      {"12a", false, 0},
      {"$", false, 0},
      {"-", false, 0},
      {"$G", false, 0},
      {"1 2", false, 0},
      {"1.5", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::FreshMachine();
    // Ctrl-Y empties the field of the initial 77 first. Without it the row with the empty text
    // would just confirm 77.
    Keys keys = Keys{0x19} + Typed(c.text) + Keys{kEnter};
    // A refused number leaves the edit open, so these rows need an Esc to get out, and the value
    // must then still be 77.
    if (!c.valid) keys = keys + Keys{kEsc};
    NumberRun r = EditNumber(77, 0, 0, keys);
    EXPECT_EQ(r.value, c.valid ? c.value : 77);
    EXPECT_EQ(r.escaped, !c.valid);
    EXPECT_FALSE(r.help);
    EXPECT_EQ(Beeps(), TwoTone(c.valid ? 0 : 1));
  }
}

TEST_F(EditorTest, RangeCheckedYearIsEditedUntilValid) {
  plat::SetAttr(0x07);
  int16_t year = 1960;
  bool escaped = true, help = true;
  // Enter is refused twice, for 2005 as out of range and for the field emptied by Ctrl-Y, before
  // 1950 is accepted; hence two pairs of tones.
  Queue(Typed("2005") + Keys{kEnter, 0x19, kEnter} + Typed("1950") + Keys{kEnter});
  EditInteger("Year: ", 5, 3, 4, 0x1E, 0x1F, 1900, 1999, escaped, year, help);
  EXPECT_EQ(year, 1950);
  EXPECT_FALSE(escaped);
  EXPECT_FALSE(help);
  EXPECT_EQ(Beeps(), TwoTone(2));
  EXPECT_EQ(test::Text(3, 11, 14), "1950");
  EXPECT_EQ(plat::CurrentAttr(), 0x07);
}

TEST_F(EditorTest, LeavingARefusedNumberKeepsTheValueOnEntry) {
  struct Case {
    const char* text;
    uint16_t end;
  };
  // 2005 is a proper number outside the limits and 19x0 is no number at all. Both kinds of refusal
  // are left once by Esc and once by F1.
  for (Case c : {Case{"2005", kEsc}, {"2005", kF1}, {"19x0", kEsc}, {"19x0", kF1}}) {
    SCOPED_TRACE(std::string(c.text) + (c.end == kEsc ? " Esc" : " F1"));
    test::FreshMachine();
    int16_t year = 1960;
    bool escaped = false, help = false;
    Queue(Typed(c.text) + Keys{kEnter, c.end});
    EditInteger("Year: ", 5, 3, 4, 0x1E, 0x1F, 1900, 1999, escaped, year, help);
    EXPECT_EQ(year, 1960);
    EXPECT_EQ(escaped, c.end == kEsc);
    EXPECT_EQ(help, c.end == kF1);
    EXPECT_EQ(test::Text(3, 11, 14), c.text) << "the refused text stays for the re-edit";
  }
}

TEST_F(EditorTest, IntegerLimits) {
  struct Case {
    int16_t min, max;
    const char* text;
    bool valid;
    int16_t value;
  };
  // Only 0 for both limits means no limits: with -5 and 0 the value 3 is refused. Even without
  // limits the value must fit 16 bits, so 40000 and -32769 are refused while -32768 passes.
  const Case cases[] = {
      {0, 0, "40000", false, 5},  {0, 0, "-32768", true, -32768}, {0, 0, "32767", true, 32767},
      {0, 0, "-32769", false, 5}, {-5, 0, "3", false, 5},         {-5, 0, "-5", true, -5},
      {10, 20, "21", false, 5},   {10, 20, "10", true, 10},       {0, 9, "0", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.min) + ".." +
                 std::to_string(c.max));
    test::FreshMachine();
    int16_t value = 5;
    bool escaped = false, help = false;
    Keys keys = Typed(c.text) + Keys{kEnter};
    if (!c.valid) keys = keys + Keys{kEsc};
    Queue(keys);
    EditInteger("N: ", 1, 1, 6, 0x1E, 0x1F, c.min, c.max, escaped, value, help);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(escaped, !c.valid);
    EXPECT_EQ(Beeps(), TwoTone(c.valid ? 0 : 1));
  }
}

TEST_F(EditorTest, NumericFieldsRefuseControlCharactersAndKeepTheTrimOption) {
  // Number fields trim their text whatever this option says, so it is switched off here to check
  // that the caller's setting is back after each edit.
  EditTrim = false;
  int16_t value = 1950;
  bool escaped = false, help = false;
  // In a number field Ctrl-P does not make the next key literal: Backspace keeps its usual meaning
  // and turns 1950 into 195, without the tone a text field would give.
  Queue(Keys{kCtrlP, kBack, kEnter});
  EditInteger("N: ", 1, 1, 6, 0x1E, 0x1F, 0, 0, escaped, value, help);
  EXPECT_EQ(value, 195) << "Ctrl-P did nothing, Backspace edited";
  EXPECT_TRUE(Beeps().empty());
  EXPECT_FALSE(EditTrim);

  // End keeps the initial text, so the blank is added to -42 instead of replacing it, and the
  // number still parses.
  Queue(Keys{kEnd, ' ', kEnter});  // a trailing blank is trimmed away inside
  int32_t wide = -42;
  EditLongInt("N: ", 1, 1, 6, 0x1E, 0x1F, 0, 0, escaped, wide, help);
  EXPECT_EQ(wide, -42);
  EXPECT_TRUE(Beeps().empty());
  EXPECT_EQ(test::Text(1, 4, 9), "-42   ");
  EXPECT_FALSE(EditTrim);
}

}  // namespace
