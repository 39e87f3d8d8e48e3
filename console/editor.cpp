/*
 * Runs a one-line text field on the console and builds the integer prompts on top of it. EditField
 * draws the text, reads a key, turns it into a command through KeyFilter and either types a
 * character or lets Field::Apply change the text, until a command ends the edit. EditLongInt
 * repeats EditField until the text parses and lies within its limits, and EditInteger narrows that
 * to 16 bits. The Edit globals are shared settings that EditField copies at its start, so they
 * must be set before the call. InitEditor has to run before an edit with EditCyrillic on, because
 * it fills the table that mode types through.
 */
#include "console/editor.hpp"

#include <array>
#include <cstring>

#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/keys.hpp"
#include "platform/sound.hpp"

bool EditUpcase = false;
bool EditCursorAtEnd = true;
bool EditTrim = true;
bool EditInsert = true;
bool EditCyrillic = false;
KeyFilterFn KeyFilter = DecodeKey;
// Indexed by the typed character code. Until InitEditor fills it every entry is zero, and
// Field::Type refuses a zero, so no character could be typed in Cyrillic mode.
uint8_t CyrTable[256];

namespace {

namespace keys = plat::keys;

// The Latin keys, unshifted and shifted, of the Russian capitals in the same order.
constexpr std::string_view kLatinKeys = "qwertyuiop[]asdfghjkl;'zxcvbnm,.";
constexpr std::string_view kShiftedKeys = "QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>";
constexpr auto kRussian = "ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮ"_cp;
// InitEditor walks the three strings with one index, so a letter added to one of them needs its
// partner at the same position in the other two.
static_assert(kLatinKeys.size() == kRussian.size() && kShiftedKeys.size() == kRussian.size());

enum : EditCommand {
  kNone = 0,
  kType = 1,
  kLiteral = 2,
  kAccept = 3,
  kCancel = 4,
  kRestore = 5,
  kHome = 6,
  kEnd = 7,
  kLeft = 8,
  kRight = 9,
  kWordLeft = 10,
  kWordRight = 11,
  kBackspace = 12,
  kDelete = 13,
  kDeleteToEnd = 14,
  kDeleteToStart = 15,
  kClear = 16,
  kDeleteWord = 17,
  kToggleInsert = 18,
  kHelp = 19,
};

constexpr uint8_t kBlank = ' ';

uint8_t Upcase(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

bool Printable(uint16_t key) { return key >= 0x20 && key <= 0xFF && key != 0x7F; }

// Only the low byte is raised, so an extended key, whose code sits in the high byte, passes
// through unchanged.
uint16_t ReadEditKey(bool upcase) {
  uint16_t key = ReadKeyCode();
  if (upcase) key = static_cast<uint16_t>((key & 0xFF00) | Upcase(key & 0xFF));
  return key;
}

void ModeCursor(bool insert) {
  if (insert)
    SetCursorShape(7, 10);
  else
    SetCursorShape(0, 18);
}

void Beep(unsigned hz) {
  plat::Sound(hz);
  plat::Delay(100);
}

// The working text of one edit, never longer than the field.
struct Text {
  // The field width comes from a uint8_t, so at most 255 characters are ever held. Len alone marks
  // the end; no terminator is stored.
  char buf[256];
  int len = 0;

  // A NUL is never kept: the server's text would end there, and nothing shows it.
  void Assign(std::string_view s, int max) {
    len = 0;
    for (char c : s)
      if (c != '\0' && len < max) buf[len++] = c;
  }
  // There is no range check: callers must keep i within 1..len.
  uint8_t At(int i) const { return static_cast<uint8_t>(buf[i - 1]); }  // 1-based
  void Erase(int from, int count) {                                     // 1-based start
    // Closes the gap by moving the tail down. With len 5, Erase(2, 2) moves the 2 characters at
    // positions 4 and 5 to position 2 and leaves len 3. The range must lie inside the text, or the
    // byte count would go negative.
    std::memmove(buf + from - 1, buf + from - 1 + count,
                 static_cast<std::size_t>(len - (from - 1) - count));
    len -= count;
  }
  // Makes room by moving the tail up one place; at == len + 1 moves nothing and appends. The
  // caller must have checked that the field has room, as Field::Type does.
  void Insert(int at, char c) {
    std::memmove(buf + at, buf + at - 1, static_cast<std::size_t>(len - (at - 1)));
    buf[at - 1] = c;
    ++len;
  }
  std::string_view View() const { return {buf, static_cast<std::size_t>(len)}; }
};

void ShowField(const Text& text, int column, int y, int width, uint8_t textAttr, uint8_t ctrlAttr) {
  // Every cell of the width is written, with blanks past the text, so characters left from a
  // longer text are wiped.
  for (int i = 1; i <= width; ++i) {
    uint8_t c = i <= text.len ? text.At(i) : kBlank;
    int x = column + i - 1;
    plat::MoveCursor(x, y);
    // A cell the console cannot place the cursor on would land wherever the cursor is.
    if (plat::CursorX() != static_cast<uint8_t>(x) || plat::CursorY() != static_cast<uint8_t>(y))
      continue;
    // Control codes are shown as the character 0x40 higher in their own attribute, so code 1
    // appears as A.
    if (c < 0x20) {
      plat::SetAttr(ctrlAttr);
      plat::WriteChar(static_cast<uint8_t>(c + 0x40));
    } else {
      plat::SetAttr(textAttr);
      plat::WriteChar(c);
    }
  }
}

// Keys of the editor: a character code, or keys::Extended(scan) for an extended key.
struct Binding {
  uint16_t key;
  EditCommand command;
};

constexpr Binding kKeyTable[] = {
    {keys::kCtrlP, kLiteral},
    {keys::kEnter, kAccept},
    {keys::kEsc, kCancel},
    {keys::kCtrlR, kRestore},
    {keys::kCtrlS, kLeft},
    {keys::kCtrlD, kRight},
    {keys::kCtrlA, kWordLeft},
    {keys::kCtrlF, kWordRight},
    {keys::kBackspace, kBackspace},
    {keys::kRubout, kBackspace},
    {keys::kCtrlG, kDelete},
    {keys::kCtrlY, kClear},
    {keys::kCtrlX, kClear},
    {keys::kCtrlT, kDeleteWord},
    {keys::Extended(keys::kHome), kHome},
    {keys::Extended(keys::kEnd), kEnd},
    {keys::Extended(keys::kLeft), kLeft},
    {keys::Extended(keys::kRight), kRight},
    {keys::Extended(keys::kCtrlLeft), kWordLeft},
    {keys::Extended(keys::kCtrlRight), kWordRight},
    {keys::Extended(keys::kDel), kDelete},
    {keys::Extended(keys::kCtrlEnd), kDeleteToEnd},
    {keys::Extended(keys::kCtrlHome), kDeleteToStart},
    {keys::Extended(keys::kIns), kToggleInsert},
    {keys::Extended(keys::kF1), kHelp},
};

// The second key after Ctrl-Q, letters in capitals.
constexpr Binding kAfterCtrlQ[] = {
    {'S', kHome},        {keys::kCtrlS, kHome},        {'D', kEnd},     {keys::kCtrlD, kEnd},
    {'Y', kDeleteToEnd}, {keys::kCtrlY, kDeleteToEnd}, {'L', kRestore}, {keys::kCtrlL, kRestore},
};

// The first matching entry wins, and a key that is absent gets the caller's fallback.
template <std::size_t N>
EditCommand Lookup(const Binding (&table)[N], uint16_t key, EditCommand otherwise) {
  for (const Binding& b : table)
    if (b.key == key) return b.command;
  return otherwise;
}

enum class Outcome { Editing, Accepted, Cancelled, Help };

// What one edit works on: the text, the cursor (1-based, up to one past the text) and the mode.
struct Field {
  Text text;
  int width;
  int cursor;
  bool insert;

  Field(std::string_view initial, int limit, bool insertMode) : width(limit), insert(insertMode) {
    text.Assign(initial, width);
    cursor = text.len + 1;
  }

  // As with Text::At, the index must be within the text, so the loops below test the bounds before
  // calling this.
  bool AtBlank(int i) const { return text.At(i) == kBlank; }
  void Clear() {
    text.len = 0;
    cursor = 1;
  }

  // False when the field has no room for the character.
  bool Type(uint8_t c) {
    // Insert mode needs a spare place anywhere in the text, while overwrite mode fails only past
    // the last cell. In a full field of width 5, overwriting at cursor 5 works and at cursor 6 is
    // refused; inserting is refused at both.
    if (c == 0 || (insert ? text.len >= width : cursor == width + 1)) return false;
    // Overwriting at the end of the text has nothing to replace, so it appends and len grows.
    if (insert || cursor > text.len)
      text.Insert(cursor, static_cast<char>(c));
    else
      text.buf[cursor - 1] = static_cast<char>(c);
    ++cursor;
    return true;
  }

  // Carries out every command except typing and the literal prefix, which EditField handles
  // itself. The initial text is what Restore, Cancel and Help put back, so it must stay unchanged
  // during the edit.
  Outcome Apply(EditCommand command, std::string_view initial) {
    switch (command) {
      case kAccept:
        return Outcome::Accepted;
      case kCancel:
        text.Assign(initial, width);
        return Outcome::Cancelled;
      case kHelp:
        text.Assign(initial, width);
        return Outcome::Help;
      case kRestore:
        text.Assign(initial, width);
        cursor = text.len + 1;
        break;
      case kHome:
        cursor = 1;
        break;
      case kEnd:
        cursor = text.len + 1;
        break;
      case kLeft:
        if (cursor > 1) --cursor;
        break;
      case kRight:
        if (cursor <= text.len) ++cursor;
        break;
      case kWordLeft:
        if (cursor > 1) {
          // Steps back over blanks, then over the word, which leaves the cursor one place before
          // its first letter; the final increment corrects that. In "ab cd" with the cursor at 6
          // the loops stop at 3 and the result is 4. At the first word they run down to 0, giving
          // 1.
          --cursor;
          while (cursor >= 1 && (cursor > text.len || AtBlank(cursor))) --cursor;
          while (cursor >= 1 && !AtBlank(cursor)) --cursor;
          ++cursor;
        }
        break;
      case kWordRight:
        if (cursor <= text.len) {
          ++cursor;
          while (cursor <= text.len && !AtBlank(cursor)) ++cursor;
          while (cursor <= text.len && AtBlank(cursor)) ++cursor;
        }
        break;
      case kBackspace:
        // The cursor moves first, so the character erased is the one before its old position.
        if (cursor > 1) text.Erase(--cursor, 1);
        break;
      case kDelete:
        if (cursor <= text.len) text.Erase(cursor, 1);
        break;
      case kDeleteToEnd:
        // The character under the cursor goes too: in "abcd" with the cursor at 3, "ab" remains.
        text.len = cursor - 1;
        break;
      case kDeleteToStart:
        text.Erase(1, cursor - 1);
        cursor = 1;
        break;
      case kClear:
        Clear();
        break;
      case kDeleteWord:
        if (cursor <= text.len) {
          // Takes the rest of the word and the blanks after it: at 1 in "ab cd", end reaches 4 and
          // "cd" remains. Starting on a blank, only the blanks go.
          int end = cursor;
          while (end <= text.len && !AtBlank(end)) ++end;
          while (end <= text.len && AtBlank(end)) ++end;
          text.Erase(cursor, end - cursor);
        }
        break;
      case kToggleInsert:
        insert = !insert;
        break;
      default:
        break;
    }
    return Outcome::Editing;
  }
};

// Optional blanks, an optional sign, then decimal digits or $ and hexadecimal digits.
bool ParseLongInt(std::string_view s, int32_t& out) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  // A lone sign or $ with no digits, and an empty or blank text, are refused here.
  if (i == s.size()) return false;
  // The negative side reaches one further, so -2147483648 is accepted and 2147483648 is not.
  // Hexadecimal obeys the same limit: $FFFFFFFF is refused rather than read as -1.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    if (d < 0) return false;
    v = v * base + d;
    // Testing after each digit keeps v small enough that the next multiplication cannot overflow
    // 64 bits, however long the text is.
    if (v > limit) return false;
  }
  out = static_cast<int32_t>(negative ? -v : v);
  return true;
}

}  // namespace

void ResetEditorOptions() {
  EditUpcase = false;
  EditCursorAtEnd = true;
  EditTrim = true;
  EditInsert = true;
  EditCyrillic = false;
}

void InitEditor() {
  KeyFilter = DecodeKey;
  // Every code starts out mapping to itself, so digits, blanks and other keys without a Russian
  // letter still type as they are.
  for (int i = 0; i < 256; ++i) CyrTable[i] = static_cast<uint8_t>(i);
  for (std::size_t i = 0; i < kRussian.size(); ++i) {
    auto letter = static_cast<uint8_t>(kRussian.bytes[i]);
    // Both the plain and the shifted key give the same capital: q and Q both type Й.
    CyrTable[static_cast<uint8_t>(kLatinKeys[i])] = letter;
    CyrTable[static_cast<uint8_t>(kShiftedKeys[i])] = letter;
  }
}

void RefusalTone() {
  Beep(400);
  Beep(200);
  plat::NoSound();
}

// A zero byte announces an extended key, whose scan code follows and is placed in the high byte: 0
// then 0x3B gives 0x3B00. Both bytes must be read together, or the scan code would be taken for a
// typed character.
uint16_t ReadKeyCode() {
  uint8_t c = plat::ReadKeyByte();
  if (c != 0) return c;
  return static_cast<uint16_t>(plat::ReadKeyByte() << 8);
}

void SetCursorShape(uint8_t start, uint8_t end) { plat::BiosSetCursorShape(start, end); }

std::string TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

EditCommand DecodeKey(uint16_t key) {
  // ReadKeyCode fills only one of the two bytes, so a code with both set is no key it could have
  // produced.
  if (key > 0xFF && (key & 0xFF)) return kNone;
  if (key == keys::kCtrlQ) {
    uint8_t c = plat::ReadKeyByte();
    // An extended key after the prefix is one key: its scan code must not be typed next.
    if (c == 0) {
      plat::ReadKeyByte();
      return kNone;
    }
    // The letter is raised here whatever EditUpcase says, so Ctrl-Q s and Ctrl-Q S both mean Home.
    // A second key that is not in the table is consumed and does nothing.
    return Lookup(kAfterCtrlQ, Upcase(c), kNone);
  }
  // The table is searched first, so a character code listed there acts as a command and is not
  // typed.
  return Lookup(kKeyTable, key, key >= 0x20 && key <= 0xFF ? kType : kNone);
}

void EditField(std::string_view prompt, uint8_t x, uint8_t y, uint8_t width, uint8_t promptAttr,
               uint8_t textAttr, uint8_t ctrlAttr, bool& escaped, std::string& value, bool& help,
               bool* back) {
  help = false;
  escaped = false;
  if (back) *back = false;
  uint8_t savedAttr = plat::CurrentAttr();
  bool savedBreak = plat::CheckBreak;
  // The setting is put back after the loop, so any new way out of this function must pass through
  // the restoring lines at its end.
  plat::CheckBreak = false;

  plat::MoveCursor(x, y);
  plat::SetAttr(promptAttr);
  plat::WriteStr(prompt);
  int column = x + static_cast<int>(prompt.size());

  // The options are read once: the edit runs on its own state.
  const bool upcase = EditUpcase, cyrillic = EditCyrillic, trim = EditTrim;
  Field field(value, width, EditInsert);
  if (!EditCursorAtEnd) field.cursor = 1;
  bool firstKey = true;
  ModeCursor(field.insert);

  Outcome outcome = Outcome::Editing;
  while (outcome == Outcome::Editing) {
    // The whole field is redrawn before each key, which moves the console cursor, so it has to be
    // placed again afterwards.
    ShowField(field.text, column, y, width, textAttr, ctrlAttr);
    plat::MoveCursor(column + field.cursor - 1, y);
    uint16_t key = ReadEditKey(upcase);
    // Tested before KeyFilter, and only for callers that pass back. Outcome is still Editing on
    // this exit, so escaped and help stay false and the text typed so far is returned.
    if (back && (key == keys::Extended(keys::kUp) || key == keys::Extended(keys::kShiftTab))) {
      *back = true;
      break;
    }
    // The filter may itself read more keys, as DecodeKey does after Ctrl-Q.
    EditCommand command = KeyFilter(key);
    if (command == kLiteral) {
      if (ctrlAttr == textAttr) {
        command = kNone;  // a control character would look like any other
      } else {
        SetCursorShape(0, 18);
        key = ReadEditKey(upcase);
        command = kType;
        ModeCursor(field.insert);
        // A control code in a name would end up in the register and the archive.
        if (!Printable(key)) {
          plat::RefuseKey();
          command = kNone;
        }
      }
    }
    // Typing straight away replaces the text the field came with.
    if (firstKey) {
      // Any first key ends this chance, so moving the cursor first keeps the old text for editing.
      firstKey = false;
      if (command == kType) field.Clear();
    }
    if (command == kType) {
      auto c = static_cast<uint8_t>(key & 0xFF);
      // The Cyrillic mapping comes after the command is decided, so command keys work the same in
      // both modes.
      if (!field.Type(cyrillic ? CyrTable[c] : c)) plat::RefuseKey();
      continue;
    }
    outcome = field.Apply(command, value);
    // The switch lasts for this edit only; EditInsert keeps its value for the next field.
    if (command == kToggleInsert) ModeCursor(field.insert);
  }

  ShowField(field.text, column, y, width, textAttr, ctrlAttr);
  // Value is written only now, because until this point it served as the text to restore.
  value = trim ? TrimSpaces(field.text.View()) : std::string(field.text.View());
  escaped = outcome == Outcome::Cancelled;
  help = outcome == Outcome::Help;
  plat::CheckBreak = savedBreak;
  plat::SetAttr(savedAttr);
}

void EditLongInt(std::string_view prompt, uint8_t x, uint8_t y, uint8_t width, uint8_t promptAttr,
                 uint8_t textAttr, int32_t min, int32_t max, bool& escaped, int32_t& value,
                 bool& help) {
  uint8_t savedAttr = plat::CurrentAttr();
  bool savedTrim = EditTrim;
  // ParseLongInt skips leading blanks but refuses trailing ones, so trimming is forced for the
  // duration and the caller's setting restored afterwards.
  EditTrim = true;
  std::string text = std::to_string(value);
  for (;;) {
    EditField(prompt, x, y, width, promptAttr, textAttr, textAttr, escaped, text, help);
    // Leaves before parsing, so value keeps the number it had.
    if (escaped || help) break;
    int32_t number = 0;
    bool valid = ParseLongInt(text, number);
    // Limits of 0 and 0 together mean no limits beyond the 32-bit range. After a refusal the loop
    // reopens the field with the refused text still in it.
    if (valid && (min != 0 || max != 0) && (number < min || number > max)) valid = false;
    if (valid) {
      value = number;
      break;
    }
    RefusalTone();
  }
  EditTrim = savedTrim;
  plat::SetAttr(savedAttr);
}

void EditInteger(std::string_view prompt, uint8_t x, uint8_t y, uint8_t width, uint8_t promptAttr,
                 uint8_t textAttr, int16_t min, int16_t max, bool& escaped, int16_t& value,
                 bool& help) {
  uint8_t savedAttr = plat::CurrentAttr();
  int32_t low = min, high = max;
  // Zero limits passed on as they are would let EditLongInt accept any 32-bit number, such as
  // 70000, which does not fit in value; the full 16-bit range is given instead.
  if (min == 0 && max == 0) {
    low = -32768;
    high = 32767;
  }
  int32_t wide = value;
  EditLongInt(prompt, x, y, width, promptAttr, textAttr, low, high, escaped, wide, help);
  // Nothing is lost here: wide is either the unchanged old value or a number already held within
  // 16-bit limits.
  value = static_cast<int16_t>(static_cast<uint16_t>(wide & 0xFFFF));
  plat::SetAttr(savedAttr);
}
