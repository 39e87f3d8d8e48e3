#include "platform/mouse_driver.hpp"

#include <algorithm>
#include <deque>

#include "platform/backend.hpp"
#include "platform/console.hpp"

namespace plat {

namespace {
int posX = 320, posY = 100;
uint8_t held = 0;
uint8_t pressedSinceRead = 0;  // a click whose press and release came in one batch still counts
int showCount = -1;  // the pointer shows at 0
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

// In text modes the driver reports whole cells.
int Snap(int v, int max) { return std::clamp(v, 0, max) & ~7; }
}  // namespace

void InitMouseDriver() {
  posX = 320;
  posY = 100;
  held = 0;
  pressedSinceRead = 0;
  showCount = -1;
  lastReadX = lastReadY = lastReadButtons = -1;
  later.clear();
  pinned = false;
}

namespace {
void Apply(const Pending& e) {
  if (e.buttons & ~held) pinned = true;
  posX = e.x;
  posY = e.y;
  held = e.buttons;
  pressedSinceRead |= e.buttons;
}

// After a read: the waiting events up to the next press.
void Release() {
  pinned = false;
  while (!later.empty() && !pinned) {
    Apply(later.front());
    later.pop_front();
  }
}

// Everything waiting is applied and an unread press forgotten.
void Settle() {
  while (!later.empty()) {
    Apply(later.front());
    later.pop_front();
  }
  pinned = false;
  pressedSinceRead = 0;
}
}  // namespace

// A press nobody read before the next batch is forgotten, as the driver's state would be.
void MouseBatchStart() { Settle(); }

void MouseEvent(int x, int y, uint8_t buttons) {
  Pending e{Snap(x, 639), Snap(y, 199), static_cast<uint8_t>(buttons & 7)};
  if (pinned && later.size() < kLaterMax)
    later.push_back(e);
  else
    Apply(e);
}

bool MousePointerShown() { return showCount >= 0 && TheBackend().HasMouse(); }

void MousePointerCell(int& col, int& row) {
  col = posX / 8;
  row = posY / 8;
}

void MouseInterrupt(MouseRegs& r) {
  bool present = TheBackend().HasMouse();
  switch (r.ax) {
    case 0:
      showCount = -1;
      pressedSinceRead = 0;
      later.clear();
      pinned = false;
      posX = 320;
      posY = 100;
      if (present) {
        r.ax = 0xFFFF;
        r.bx = 3;
      } else {
        r.ax = 0;
        r.bx = 0;
      }
      NoteActivity();
      break;
    case 1:
      if (showCount < 0) ++showCount;
      break;
    case 2:
      --showCount;
      break;
    case 3: {
      if (!present) {
        r.bx = r.cx = r.dx = 0;
        break;
      }
      // Polled back to back by the menu and the acknowledgement wait: a read that finds
      // nothing new counts towards waiting in the kernel.
      PumpInput();
      if (posX == lastReadX && posY == lastReadY && (held | pressedSinceRead) == lastReadButtons)
        IdlePoll();
      uint8_t buttons = held | pressedSinceRead;
      pressedSinceRead = 0;
      r.bx = buttons;
      r.cx = static_cast<uint16_t>(posX);
      r.dx = static_cast<uint16_t>(posY);
      bool same = posX == lastReadX && posY == lastReadY && buttons == lastReadButtons;
      lastReadX = posX;
      lastReadY = posY;
      lastReadButtons = buttons;
      Release();
      if (!same) NoteActivity();
      break;
    }
    case 4:
      // A click not read yet was made where the pointer was: it must not land where the
      // program puts the pointer now (Up on the menu moves it onto an item).
      Settle();
      posX = Snap(r.cx, 639);
      posY = Snap(r.dx, 199);
      break;
    default:
      break;
  }
}

}  // namespace plat
