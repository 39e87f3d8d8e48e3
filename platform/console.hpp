// The PC text console as the program knows it: video memory, the BIOS calls it uses, the
// current window, cursor and attribute, character output, the keyboard and the line input.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// ---- video memory and BIOS ----
inline constexpr uint16_t kColourSegment = 0xB800;
inline constexpr uint16_t kMonoSegment = 0xB000;
uint8_t* VideoSegment(uint16_t segment);  // 4000 bytes of cells for B000h or B800h
uint8_t* VideoCells();                    // the segment the current mode shows
extern uint8_t BiosVideoMode;             // the BIOS data byte 0040h:0049h
extern uint16_t BiosColumns;              // the BIOS data word 0040h:004Ah
extern bool CheckSnow;                    // snow-avoidance flag
extern bool CheckBreak;                   // Ctrl-Break checking flag

void BiosSetCursorShape(uint8_t start, uint8_t end);  // INT 10h function 01h
// ZR7_THEME=contrast: colours of at least 4.5:1 on the terminal, and the cursor on the choice
// a screen waits for, where a screen reader or magnifier follows it.
bool HighContrastTheme();
void BiosCursorShape(uint8_t& start, uint8_t& end);
void BiosReadCharAttr(uint8_t& ch, uint8_t& attr);  // INT 10h function 08h at the cursor
void BiosWriteCharAttr(uint8_t ch, uint8_t attr, uint16_t count);  // function 09h

uint16_t CurrentTextMode();       // the mode word (3 = 80x25 colour, +100h for the 8x8 font)
void SetTextMode(uint16_t mode);  // switches, clears the screen, full window

// ---- the console ----
// WinMin/WinMax: low byte 0-based column, high byte 0-based row of the window's corners.
extern uint16_t WinMin, WinMax;

// The window's corners as 0-based screen cells, both inclusive. Packing wraps as the 16-bit
// words do (a row borrow included), so insetting here gives exactly the words that adding
// or taking 0101h gives: a widened full-screen window keeps its odd corner 0FEFFh.
struct WinRect {
  int Col1 = 0, Row1 = 0, Col2 = 0, Row2 = 0;

  static constexpr WinRect FromWords(uint16_t min, uint16_t max) {
    return {min & 0xFF, min >> 8, max & 0xFF, max >> 8};
  }
  // 1-based corners, as SetWindow takes them.
  static constexpr WinRect FromCorners(int x1, int y1, int x2, int y2) {
    return {x1 - 1, y1 - 1, x2 - 1, y2 - 1};
  }
  constexpr uint16_t MinWord() const { return static_cast<uint16_t>(Row1 * 256 + Col1); }
  constexpr uint16_t MaxWord() const { return static_cast<uint16_t>(Row2 * 256 + Col2); }

  // One cell in from every side per step; a negative count widens.
  constexpr WinRect Inset(int cells) const {
    return {Col1 + cells, Row1 + cells, Col2 - cells, Row2 - cells};
  }
  // The far corner cut to the screen: a widened full-screen window reaches past it.
  constexpr WinRect ClippedToScreen() const {
    return {Col1, Row1, Col2 < 79 ? Col2 : 79, Row2 < 24 ? Row2 : 24};
  }
  constexpr bool FitsScreen() const {
    return Col1 >= 0 && Row1 >= 0 && Col1 <= Col2 && Row1 <= Row2 && Col2 < 80 && Row2 < 25;
  }
  constexpr bool Empty() const { return Col1 > Col2 || Row1 > Row2; }
  constexpr int Width() const { return Col2 - Col1 + 1; }
  constexpr int Height() const { return Row2 - Row1 + 1; }
  constexpr int CellCount() const { return Empty() ? 0 : Width() * Height(); }
};
inline constexpr WinRect kFullScreen{0, 0, 79, 24};

WinRect CurrentWindow();             // as WinMin/WinMax hold it
void StoreWindow(const WinRect& r);  // into WinMin/WinMax as it is: no check, cursor stays

void SetWindow(int x1, int y1, int x2, int y2);  // 1-based screen corners; homes the cursor;
                                                 // ignored when not a window of the screen
void SetWindow(const WinRect& r);                // the same, with 0-based corners
void MoveCursor(int x, int y);  // window-relative, 1-based; ignored outside the window
uint8_t CursorX();              // window-relative column (wraps as a byte when outside)
uint8_t CursorY();
uint8_t CurrentAttr();
void SetAttr(uint8_t attr);
void SetTextColor(uint8_t colour);       // foreground 0..15 (16 and up add blink)
void SetTextBackground(uint8_t colour);  // background 0..7
void ClearWindow();                      // current attribute, cursor to (1, 1)
void ClearToEol();
void WriteChar(uint8_t c);  // 7 bell, 8 back, 10 line feed, 13 return; wraps and scrolls
void WriteStr(std::string_view s);
void WriteLine();  // CR LF

// ---- the keyboard ----
bool KeyWaiting();
uint8_t ReadKeyByte();   // waits; an extended key gives 0, then its scan code
int64_t LastKeyUs();     // when the key of the byte last read arrived (MonotonicUs)
std::string ReadLine();  // echoed line input with the console's editing keys, 126 at most
// Refuses the key just read with the refusal tone (1000 Hz, 100 ms). Keys refused one after
// another that had arrived together (a paste, keys typed during the tone) share one tone.
void RefuseKey();

// The idle rule: polls that keep finding nothing make the process wait for input.
void NoteActivity();
void PumpInput();      // takes input that has arrived, without waiting
void IdlePoll();       // a poll found nothing; the second such poll in a row waits for input
void FlushScreen();    // hand the screen to the backend
void ShowScreenNow();  // hand it over and have the device show it before returning
void DropTypeahead();  // empty the keyboard buffer, with the input that has arrived so far
void WaitForInput();   // shows the screen and blocks until input arrives

// Resets everything above to its power-on state (tests use it for a clean start).
void InitConsole();

}  // namespace plat
