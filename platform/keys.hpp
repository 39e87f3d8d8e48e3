// The PC keyboard's codes, named once: the terminal decoder produces them, the menu, the field
// editor and the screens read them. An extended key arrives as a 0 byte and then its scan code.
#pragma once
#include <cstdint>

namespace plat::keys {

// Keys that arrive as one character code.
inline constexpr uint8_t kCtrlA = 0x01;
inline constexpr uint8_t kCtrlD = 0x04;
inline constexpr uint8_t kCtrlF = 0x06;
inline constexpr uint8_t kCtrlG = 0x07;
inline constexpr uint8_t kBackspace = 0x08;
inline constexpr uint8_t kTab = 0x09;
inline constexpr uint8_t kCtrlL = 0x0C;
inline constexpr uint8_t kEnter = 0x0D;
inline constexpr uint8_t kCtrlP = 0x10;
inline constexpr uint8_t kCtrlQ = 0x11;
inline constexpr uint8_t kCtrlR = 0x12;
inline constexpr uint8_t kCtrlS = 0x13;
inline constexpr uint8_t kCtrlT = 0x14;
inline constexpr uint8_t kCtrlX = 0x18;
inline constexpr uint8_t kCtrlY = 0x19;
inline constexpr uint8_t kEsc = 0x1B;
inline constexpr uint8_t kRubout = 0x7F;  // what most terminals send for Backspace

// Scan codes of extended keys.
inline constexpr uint8_t kShiftTab = 0x0F;
inline constexpr uint8_t kF1 = 0x3B;  // F1..F10 follow on
inline constexpr uint8_t kHome = 0x47;
inline constexpr uint8_t kUp = 0x48;
inline constexpr uint8_t kPgUp = 0x49;
inline constexpr uint8_t kLeft = 0x4B;
inline constexpr uint8_t kRight = 0x4D;
inline constexpr uint8_t kEnd = 0x4F;
inline constexpr uint8_t kDown = 0x50;
inline constexpr uint8_t kPgDn = 0x51;
inline constexpr uint8_t kIns = 0x52;
inline constexpr uint8_t kDel = 0x53;
inline constexpr uint8_t kShiftF1 = 0x54;
inline constexpr uint8_t kCtrlF1 = 0x5E;
inline constexpr uint8_t kAltF1 = 0x68;
inline constexpr uint8_t kCtrlLeft = 0x73;
inline constexpr uint8_t kCtrlRight = 0x74;
inline constexpr uint8_t kCtrlEnd = 0x75;
inline constexpr uint8_t kCtrlPgDn = 0x76;
inline constexpr uint8_t kCtrlHome = 0x77;
inline constexpr uint8_t kAlt1 = 0x78;  // Alt 1..9 follow on
inline constexpr uint8_t kAlt0 = 0x81;
inline constexpr uint8_t kAltMinus = 0x82;
inline constexpr uint8_t kAltEquals = 0x83;
inline constexpr uint8_t kCtrlPgUp = 0x84;

// Alt with a letter, a to z.
inline constexpr uint8_t kAltLetter[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// A two-byte key as the editor reads it: the character in the low byte, or the scan code in the
// high byte for an extended key.
constexpr uint16_t Extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

}  // namespace plat::keys
