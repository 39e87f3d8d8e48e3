#include "platform/console.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/backend.hpp"
#include "platform/keys.hpp"
#include "platform/mouse_driver.hpp"
#include "platform/sound.hpp"

namespace plat {

uint8_t BiosVideoMode = 3;
uint16_t BiosColumns = 80;
bool CheckSnow = false;
bool CheckBreak = true;
uint16_t WinMin = kFullScreen.MinWord();
uint16_t WinMax = kFullScreen.MaxWord();

namespace {

uint8_t colourRam[kCols * kRows * 2];
uint8_t monoRam[kCols * kRows * 2];
uint16_t textMode = 3;
uint8_t attr = 7;
int curCol = 0, curRow = 0;  // absolute, 0-based
uint8_t shapeStart = 6, shapeEnd = 7;

// Large enough for a whole paste into any field or the line input, with the Enter after it;
// a flood beyond it is dropped.
constexpr std::size_t kKeyBufferBytes = 4096;
std::deque<uint8_t> keyBuffer;
std::deque<int64_t> keyTimes;  // when each byte's key arrived (MonotonicUs)
int64_t lastKeyUs = 0;
bool lastKeyBuffered = false;  // the last key read had arrived with earlier ones
bool refusalSounded = false;   // the keys arriving together now already had their tone
std::vector<InputEvent> events;
int idlePolls = 0;
std::string previousLine;

int MinCol() { return CurrentWindow().Col1; }
int MinRow() { return CurrentWindow().Row1; }
int MaxCol() { return CurrentWindow().ClippedToScreen().Col2; }
int MaxRow() { return CurrentWindow().ClippedToScreen().Row2; }

void PutCell(int col, int row, uint8_t ch, uint8_t a) {
  if (col < 0 || col >= kCols || row < 0 || row >= kRows) return;
  uint8_t* p = VideoCells() + (row * kCols + col) * 2;
  p[0] = ch;
  p[1] = a;
}

void ScrollUp() {
  WinRect w = CurrentWindow().ClippedToScreen();
  if (w.Empty()) return;
  uint8_t* v = VideoCells();
  std::size_t width = static_cast<std::size_t>(w.Width()) * 2;
  for (int r = w.Row1; r < w.Row2; ++r)
    std::memmove(v + (r * kCols + w.Col1) * 2, v + ((r + 1) * kCols + w.Col1) * 2, width);
  for (int c = w.Col1; c <= w.Col2; ++c) PutCell(c, w.Row2, ' ', attr);
}

void LineFeed() {
  if (curRow >= MaxRow())
    ScrollUp();
  else
    ++curRow;
}

void Dispatch() {
  if (!events.empty()) MouseBatchStart();
  int64_t handedUs = -1;
  for (const InputEvent& e : events) {
    if (e.kind == InputEvent::Mouse) {
      MouseEvent(e.x, e.y, e.buttons);
      continue;
    }
    std::size_t need = e.ch == 0 ? 2 : 1;
    if (keyBuffer.size() + need > kKeyBufferBytes) continue;
    int64_t at = e.us;
    if (at < 0) {
      if (handedUs < 0) handedUs = TheBackend().MonotonicUs();
      at = handedUs;
    }
    keyBuffer.push_back(e.ch);
    keyTimes.push_back(at);
    if (e.ch == 0) {
      keyBuffer.push_back(e.scan);
      keyTimes.push_back(at);
    }
  }
  events.clear();
}

}  // namespace

uint8_t* VideoSegment(uint16_t segment) { return segment == kMonoSegment ? monoRam : colourRam; }
uint8_t* VideoCells() { return VideoSegment(BiosVideoMode == 7 ? kMonoSegment : kColourSegment); }

void BiosSetCursorShape(uint8_t start, uint8_t end) {
  shapeStart = start;
  shapeEnd = end;
}

void BiosCursorShape(uint8_t& start, uint8_t& end) {
  start = shapeStart;
  end = shapeEnd;
}

void BiosReadCharAttr(uint8_t& ch, uint8_t& a) {
  const uint8_t* p = VideoCells() + (curRow * kCols + curCol) * 2;
  ch = p[0];
  a = p[1];
}

void BiosWriteCharAttr(uint8_t ch, uint8_t a, uint16_t count) {
  // The BIOS runs on along the screen rows from the cursor, which stays put.
  int pos = curRow * kCols + curCol;
  for (uint16_t i = 0; i < count && pos < kCols * kRows; ++i, ++pos)
    PutCell(pos % kCols, pos / kCols, ch, a);
  NoteActivity();
}

uint16_t CurrentTextMode() { return textMode; }

void SetTextMode(uint16_t mode) {
  textMode = mode;
  BiosVideoMode = static_cast<uint8_t>(mode & 0xFF);
  BiosColumns = 80;
  StoreWindow(kFullScreen);
  attr = 7;
  ClearWindow();
}

WinRect CurrentWindow() { return WinRect::FromWords(WinMin, WinMax); }

void StoreWindow(const WinRect& r) {
  WinMin = r.MinWord();
  WinMax = r.MaxWord();
}

void SetWindow(int x1, int y1, int x2, int y2) { SetWindow(WinRect::FromCorners(x1, y1, x2, y2)); }

void SetWindow(const WinRect& r) {
  if (!r.FitsScreen()) return;
  StoreWindow(r);
  MoveCursor(1, 1);
}

void MoveCursor(int x, int y) {
  int col = MinCol() + x - 1, row = MinRow() + y - 1;
  if (x < 1 || y < 1 || col > MaxCol() || row > MaxRow()) return;
  curCol = col;
  curRow = row;
}

uint8_t CursorX() { return static_cast<uint8_t>(curCol - MinCol() + 1); }
uint8_t CursorY() { return static_cast<uint8_t>(curRow - MinRow() + 1); }
uint8_t CurrentAttr() { return attr; }
void SetAttr(uint8_t a) { attr = a; }

void SetTextColor(uint8_t colour) {
  attr = static_cast<uint8_t>((attr & 0x70) | (colour & 0x0F) | ((colour & 0x10) ? 0x80 : 0));
}

void SetTextBackground(uint8_t colour) {
  attr = static_cast<uint8_t>((attr & 0x8F) | ((colour & 0x07) << 4));
}

void ClearWindow() {
  for (int r = MinRow(); r <= MaxRow(); ++r)
    for (int c = MinCol(); c <= MaxCol(); ++c) PutCell(c, r, ' ', attr);
  curCol = MinCol();
  curRow = MinRow();
  NoteActivity();
}

void ClearToEol() {
  for (int c = curCol; c <= MaxCol(); ++c) PutCell(c, curRow, ' ', attr);
  NoteActivity();
}

void WriteChar(uint8_t c) {
  switch (c) {
    case 7:
      TheBackend().Bell();
      break;
    case 8:
      if (curCol > MinCol()) --curCol;
      break;
    case 10:
      LineFeed();
      break;
    case 13:
      curCol = MinCol();
      break;
    default:
      PutCell(curCol, curRow, c, attr);
      if (++curCol > MaxCol()) {
        curCol = MinCol();
        LineFeed();
      }
  }
  NoteActivity();
}

void WriteStr(std::string_view s) {
  for (char c : s) WriteChar(static_cast<uint8_t>(c));
}

void WriteLine() {
  WriteChar(13);
  WriteChar(10);
}

void NoteActivity() { idlePolls = 0; }

void FlushScreen() {
  ScreenView v;
  v.cells = VideoCells();
  v.cursorCol = curCol;
  v.cursorRow = curRow;
  v.cursorStart = shapeStart;
  v.cursorEnd = shapeEnd;
  v.mouseShown = MousePointerShown();
  MousePointerCell(v.mouseCol, v.mouseRow);
  TheBackend().Present(v);
}

void ShowScreenNow() {
  FlushScreen();
  TheBackend().Show();
}

void DropTypeahead() {
  PumpInput();
  keyBuffer.clear();
  keyTimes.clear();
  NoteActivity();
}

void PumpInput() {
  TheBackend().GetInput(events, false);
  Dispatch();
}

void WaitForInput() {
  FlushScreen();
  TheBackend().GetInput(events, true);
  Dispatch();
}

void IdlePoll() {
  // A key that came with this poll is the caller's to read: waiting now would leave it there.
  if (!keyBuffer.empty()) {
    idlePolls = 0;
    return;
  }
  if (++idlePolls >= 2) {
    idlePolls = 0;
    WaitForInput();
  }
}

bool KeyWaiting() {
  PumpInput();
  if (!keyBuffer.empty()) return true;
  IdlePoll();
  return !keyBuffer.empty();
}

uint8_t ReadKeyByte() {
  lastKeyBuffered = !keyBuffer.empty();
  if (!lastKeyBuffered) refusalSounded = false;
  if (keyBuffer.empty()) PumpInput();
  while (keyBuffer.empty()) WaitForInput();
  uint8_t c = keyBuffer.front();
  keyBuffer.pop_front();
  lastKeyUs = keyTimes.front();
  keyTimes.pop_front();
  NoteActivity();
  return c;
}

int64_t LastKeyUs() { return lastKeyUs; }

void RefuseKey() {
  if (lastKeyBuffered && refusalSounded) return;
  refusalSounded = true;
  Sound(1000);
  Delay(100);
  NoSound();
}

std::string ReadLine() {
  constexpr std::size_t kMax = 126;
  std::string line;
  auto erase = [&] {
    line.pop_back();
    WriteChar(8);
    WriteChar(' ');
    WriteChar(8);
  };
  auto add = [&](uint8_t c) {
    line += static_cast<char>(c);
    WriteChar(c);
  };
  for (;;) {
    uint8_t c = ReadKeyByte();
    if (c == 0) {
      ReadKeyByte();  // extended keys do not edit this line
      continue;
    }
    if (c == keys::kEnter) break;
    switch (c) {
      case keys::kBackspace:
      case keys::kCtrlS:
        if (!line.empty()) erase();
        break;
      case keys::kEsc:
      case keys::kCtrlA:
        while (!line.empty()) erase();
        break;
      case keys::kCtrlD:
        if (line.size() < previousLine.size() && line.size() < kMax)
          add(static_cast<uint8_t>(previousLine[line.size()]));
        break;
      case keys::kCtrlF:
        while (line.size() < previousLine.size() && line.size() < kMax)
          add(static_cast<uint8_t>(previousLine[line.size()]));
        break;
      default:
        if (c < 0x20) break;
        if (line.size() < kMax)
          add(c);
        else
          RefuseKey();
    }
  }
  WriteLine();
  previousLine = line;
  return line;
}

void InitConsole() {
  std::memset(monoRam, 0, sizeof monoRam);
  textMode = 3;
  BiosVideoMode = 3;
  BiosColumns = 80;
  CheckSnow = false;
  CheckBreak = true;
  StoreWindow(kFullScreen);
  attr = 7;
  shapeStart = 6;
  shapeEnd = 7;
  keyBuffer.clear();
  keyTimes.clear();
  lastKeyUs = 0;
  lastKeyBuffered = false;
  refusalSounded = false;
  events.clear();
  idlePolls = 0;
  previousLine.clear();
  ClearWindow();
}

}  // namespace plat

namespace plat {

bool HighContrastTheme() {
  const char* theme = std::getenv("ZR7_THEME");
  return theme && std::string_view(theme) == "contrast";
}

}  // namespace plat
