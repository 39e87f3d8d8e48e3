#include "platform/mouse_driver.hpp"

#include <algorithm>

#include "platform/backend.hpp"
#include "platform/console.hpp"

namespace plat {

namespace {
int posX = 320, posY = 100;
uint8_t held = 0;
uint8_t pressedSinceRead = 0;  // a click whose press and release came in one batch still counts
int showCount = -1;  // the pointer shows at 0
bool changed = false;
int lastReadX = -1, lastReadY = -1, lastReadButtons = -1;

// In text modes the driver reports whole cells.
int Snap(int v, int max) { return std::clamp(v, 0, max) & ~7; }
}  // namespace

void InitMouseDriver() {
  posX = 320;
  posY = 100;
  held = 0;
  pressedSinceRead = 0;
  showCount = -1;
  changed = false;
  lastReadX = lastReadY = lastReadButtons = -1;
}

void MouseBatchStart() { pressedSinceRead = 0; }

void MouseEvent(int x, int y, uint8_t buttons) {
  int nx = Snap(x, 639), ny = Snap(y, 199);
  uint8_t nb = buttons & 7;
  if (nx != posX || ny != posY || nb != held) changed = true;
  posX = nx;
  posY = ny;
  held = nb;
  pressedSinceRead |= nb;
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
      changed = false;
      if (!same) NoteActivity();
      break;
    }
    case 4:
      posX = Snap(r.cx, 639);
      posY = Snap(r.dx, 199);
      break;
    default:
      break;
  }
}

}  // namespace plat
