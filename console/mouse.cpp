#include "console/mouse.hpp"

#include "platform/mouse_driver.hpp"

MouseKind MousePresent = 0;

MouseKind ClassifyMouse(uint16_t status, uint16_t buttons) {
  if ((status & 0xFF) == 0) return 0;
  switch (buttons & 0xFF) {
    case 0xFF:
    case 0x02:
      return 2;
    case 0x00:
      return 3;
    case 0x03:
      return 1;
    default:
      return static_cast<MouseKind>(buttons & 0xFF);
  }
}

uint16_t DriverToCell(uint16_t position, uint16_t extent, uint16_t cells) {
  // Rounded here rather than by the maths library, which the station then need not load: the
  // value is below 2^32, so its whole part and the rest are exact.
  const double v = static_cast<double>(position) / extent * cells;
  auto whole = static_cast<uint32_t>(v);
  const double rest = v - whole;
  if (rest > 0.5 || (rest == 0.5 && (whole & 1))) ++whole;
  return static_cast<uint16_t>(whole);
}

void ResetMouse(MouseKind& kind) {
  const plat::MouseResetResult r = plat::MouseReset();
  kind = ClassifyMouse(r.present ? 0xFFFF : 0, r.buttons);
}

void ShowMouse() { plat::MouseShow(); }
void HideMouse() { plat::MouseHide(); }

void ReadMouse(uint16_t& vertical, uint16_t& horizontal, bool& left, bool& right, bool& middle) {
  const plat::MouseReading r = plat::MouseRead();
  left = r.buttons & 1;
  right = r.buttons & 2;
  middle = r.buttons & 4;
  vertical = r.y;
  horizontal = r.x;
}

void MoveMouse(uint16_t vertical, uint16_t horizontal) {
  plat::MouseSetPosition(horizontal, vertical);
}

bool ReadMouseCell(uint16_t& column, uint16_t& row, bool showCursor) {
  if (MousePresent == 0) return false;
  if (showCursor) ShowMouse();
  uint16_t vertical = 0, horizontal = 0;
  bool left = false, right = false, middle = false;
  ReadMouse(vertical, horizontal, left, right, middle);
  row = DriverToCell(vertical, 200, 25);
  column = DriverToCell(horizontal, 640, 80);
  if (showCursor) HideMouse();
  return left;
}

void InitMouse() { ResetMouse(MousePresent); }

FreshPress::FreshPress() {
  plat::MouseForgetPress();
  armed_ = (plat::MouseHeldButtons() & 1) == 0;
}

bool FreshPress::Poll(uint16_t& column, uint16_t& row) {
  const bool left = ReadMouseCell(column, row, false);
  if (!left) {
    armed_ = true;
    return false;
  }
  if (!armed_) return false;
  armed_ = false;
  return true;
}
