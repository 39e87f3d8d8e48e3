#include "platform/mouse_driver.hpp"

#include <algorithm>
#include <deque>

#include "platform/backend.hpp"
#include "platform/console.hpp"

namespace plat {

namespace {
int posX = 320, posY = 100;
uint8_t held = 0;
uint8_t pressedSinceRead = 0;   // a click whose press and release came in one batch still counts
uint8_t releasedSinceRead = 0;  // a press of one of these waits until a read has seen it up
int showCount = -1;             // the pointer shows at 0
int lastReadX = -1, lastReadY = -1, lastReadButtons = -1;

// Events behind a press not read yet wait here, so the read reports the press where it was
// made: a click off the menu's items followed by a move onto one must not choose that item.
struct Pending {
  int x, y;
  uint8_t buttons;
};
std::deque<Pending> later;
bool pinned = false;
constexpr std::size_t kLaterMax = 256;

// Where the pointer may go, as whole cells: in text modes the driver reports cells.
struct Range {
  int lo, hi;
};
constexpr Range kFullX{0, 632}, kFullY{0, 192};
Range rangeX = kFullX, rangeY = kFullY;

int Snap(int v, Range r) { return std::clamp(v, r.lo, r.hi) & ~7; }

Range CellRange(uint16_t a, uint16_t b, Range full) {
  int lo = (std::min(a, b) + 7) & ~7, hi = std::max(a, b) & ~7;
  lo = std::clamp(lo, full.lo, full.hi);
  hi = std::clamp(hi, lo, full.hi);
  return {lo, hi};
}
}  // namespace

void InitMouseDriver() {
  posX = 320;
  posY = 100;
  held = 0;
  pressedSinceRead = 0;
  releasedSinceRead = 0;
  showCount = -1;
  lastReadX = lastReadY = lastReadButtons = -1;
  later.clear();
  pinned = false;
  rangeX = kFullX;
  rangeY = kFullY;
}

namespace {
void ApplyEvent(const Pending& e) {
  if (e.buttons & ~held) pinned = true;
  releasedSinceRead |= held & ~e.buttons;
  posX = e.x;
  posY = e.y;
  held = e.buttons;
  pressedSinceRead |= e.buttons;
}

// A button let go and pressed again between two reads would read as held all along, and the
// new press as the old one: the press waits until a read has seen the button up.
bool PressesAfterRelease(const Pending& e) { return e.buttons & ~held & releasedSinceRead; }

// After a read: the waiting events up to the next press.
void ApplyUntilNextPress() {
  pinned = false;
  while (!later.empty() && !pinned) {
    if (PressesAfterRelease(later.front())) {
      pinned = true;
      break;
    }
    ApplyEvent(later.front());
    later.pop_front();
  }
}

// Everything waiting is applied and an unread press forgotten.
void ApplyAllForgetPress() {
  while (!later.empty()) {
    ApplyEvent(later.front());
    later.pop_front();
  }
  pinned = false;
  pressedSinceRead = 0;
}

// The buttons down once every waiting event is applied.
uint8_t ButtonsAfterWaiting() { return later.empty() ? held : later.back().buttons; }
}  // namespace

// A click nobody read before the next batch is forgotten, as the driver's state would be. A
// press still held, or a button pressed again, waits for its read: its release or a move may
// come in a batch of its own before the program has looked.
void MouseBatchStart() {
  if (pinned && ButtonsAfterWaiting() != 0) return;
  ApplyAllForgetPress();
}

void MouseForgetPress() { ApplyAllForgetPress(); }

uint8_t MouseHeldButtons() { return held; }

void MouseEvent(int x, int y, uint8_t buttons) {
  Pending e{Snap(x, rangeX), Snap(y, rangeY), static_cast<uint8_t>(buttons & 7)};
  if (PressesAfterRelease(e)) pinned = true;
  if (pinned && later.size() < kLaterMax)
    later.push_back(e);
  else
    ApplyEvent(e);
}

bool MousePointerShown() { return showCount >= 0 && TheBackend().HasMouse(); }

void MousePointerCell(int& col, int& row) {
  col = posX / 8;
  row = posY / 8;
}

MouseResetResult MouseReset() {
  showCount = -1;
  pressedSinceRead = 0;
  releasedSinceRead = 0;
  later.clear();
  pinned = false;
  rangeX = kFullX;
  rangeY = kFullY;
  posX = 320;
  posY = 100;
  NoteActivity();
  if (!TheBackend().HasMouse()) return {};
  return {true, 3};  // three buttons
}

void MouseShow() {
  if (showCount < 0) ++showCount;
}

void MouseHide() { --showCount; }

MouseReading MouseRead() {
  if (!TheBackend().HasMouse()) return {};
  // Polled back to back by the menu and the acknowledgement wait: a read that finds nothing
  // new counts towards waiting in the kernel.
  PumpInput();
  if (later.empty() && posX == lastReadX && posY == lastReadY &&
      (held | pressedSinceRead) == lastReadButtons)
    IdlePoll();
  uint8_t buttons = held | pressedSinceRead;
  pressedSinceRead = 0;
  releasedSinceRead = 0;
  MouseReading r{buttons, static_cast<uint16_t>(posX), static_cast<uint16_t>(posY)};
  bool same = posX == lastReadX && posY == lastReadY && buttons == lastReadButtons;
  lastReadX = posX;
  lastReadY = posY;
  lastReadButtons = buttons;
  ApplyUntilNextPress();
  if (!same) NoteActivity();
  return r;
}

void MouseSetPosition(uint16_t x, uint16_t y) {
  // A click not read yet was made where the pointer was: it must not land where the program
  // puts the pointer now (Up on the menu moves it onto an item).
  ApplyAllForgetPress();
  posX = Snap(x, rangeX);
  posY = Snap(y, rangeY);
}

void MouseSetLimits(uint16_t minX, uint16_t maxX, uint16_t minY, uint16_t maxY) {
  rangeX = CellRange(minX, maxX, kFullX);
  rangeY = CellRange(minY, maxY, kFullY);
  posX = Snap(posX, rangeX);
  posY = Snap(posY, rangeY);
}

}  // namespace plat
