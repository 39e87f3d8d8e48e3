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
