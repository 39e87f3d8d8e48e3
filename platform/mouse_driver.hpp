// The mouse driver interface (INT 33h): the functions the program calls, on the driver's
// 640x200 virtual screen with its show/hide counter.
#pragma once
#include <cstdint>

namespace plat {

struct MouseRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

// ax: 0 reset (ax FFFFh + bx buttons when present, else ax 0), 1 show, 2 hide,
// 3 read (bx buttons, cx horizontal, dx vertical), 4 set position (cx, dx).
void MouseInterrupt(MouseRegs& r);

// State the backend's events feed. A batch is what arrived together; a press released within
// its own batch is still reported once, unless a later batch comes first.
void MouseBatchStart();
void MouseEvent(int x, int y, uint8_t buttons);
bool MousePointerShown();
void MousePointerCell(int& col, int& row);
void InitMouseDriver();

}  // namespace plat
