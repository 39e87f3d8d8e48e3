// Mouse services over the driver interface, with positions converted to text cells.
#pragma once
#include <cstdint>

using MouseKind = uint8_t;
extern MouseKind MousePresent;

void ResetMouse(MouseKind& kind);
void ShowMouse();
void HideMouse();
void ReadMouse(uint16_t& vertical, uint16_t& horizontal, bool& left, bool& right, bool& middle);
void MoveMouse(uint16_t vertical, uint16_t horizontal);
bool ReadMouseCell(uint16_t& column, uint16_t& row, bool showCursor);
void InitMouse();

// The driver's reset answer (status, button count) as a MouseKind.
MouseKind ClassifyMouse(uint16_t status, uint16_t buttons);
// A driver position on an axis `extent` units long, as one of `cells` cells, halves to even.
uint16_t DriverToCell(uint16_t position, uint16_t extent, uint16_t cells);

// The left button as one screen sees it: Poll is true once for each press that began after
// the screen started watching. A press not read before, or a button still down from the
// screen before, chooses nothing here; a held button counts only once let go and pressed.
class FreshPress {
 public:
  FreshPress();
  // True for a new press, with the 0-based cell it was made on.
  bool Poll(uint16_t& column, uint16_t& row);

 private:
  bool armed_;
};
