// The mouse driver: the operations the program calls, on the driver's 640x200 virtual screen
// with its show/hide counter.
#pragma once
#include <cstdint>

namespace plat {

// The reset's answer: whether a mouse is there, and the driver's button word (FFFFh two
// buttons, 0 other than two, 3 three), as the console classifies it.
struct MouseResetResult {
  bool present = false;
  uint16_t buttons = 0;
};

// One read: buttons held or pressed since the last read (bit 0 left, 1 right, 2 middle), and
// the pointer on the 640x200 virtual screen.
struct MouseReading {
  uint8_t buttons = 0;
  uint16_t x = 0, y = 0;
};

MouseResetResult MouseReset();  // pointer hidden, centred, limits the whole screen
void MouseShow();
void MouseHide();
MouseReading MouseRead();
void MouseSetPosition(uint16_t x, uint16_t y);
// The pointer stays within these bounds (inclusive, either order) from now on.
void MouseSetLimits(uint16_t minX, uint16_t maxX, uint16_t minY, uint16_t maxY);

// State the backend's events feed. A batch is what arrived together; a press released within
// its own batch is still reported once, unless a later batch comes first. A press still held
// when the next batch comes is kept for the read, however its release arrives.
void MouseBatchStart();
// Applies everything that waits and forgets a press not read (a new screen starts watching).
void MouseForgetPress();
// The buttons down as the events applied so far leave them (no new input is read).
uint8_t MouseHeldButtons();
void MouseEvent(int x, int y, uint8_t buttons);
bool MousePointerShown();
void MousePointerCell(int& col, int& row);
void InitMouseDriver();

}  // namespace plat
