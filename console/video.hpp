// Direct cell writes, frames with centred titles, saved cells and the console-state snapshot.
#pragma once
#include <cstdint>
#include <string_view>

struct WinState {
  uint16_t WinMin = 0;
  uint16_t WinMax = 0;
  uint8_t CursorX = 0;
  uint8_t CursorY = 0;
  uint8_t Attr = 0;
};

// Top-left, top, top-right, left, right, bottom-left, bottom, bottom-right.
using FrameSet = char[8];

void SaveWinState(WinState& s);
void RestoreWinState(const WinState& s);
void DrawFrame(std::string_view title, const FrameSet& frame, uint8_t titleAttr, uint8_t frameAttr);
void WidenWindow();
void WriteStrAt(uint8_t x, uint8_t y, std::string_view s, uint8_t attr);
void WriteCharRun(uint8_t x, uint8_t y, uint8_t count, char ch, uint8_t attr);
void SaveWindowCells(uint8_t* buffer);
void RestoreWindowCells(const uint8_t* buffer);
uint16_t WindowCellsSize();
// Gives the n + 1 cells from the cursor rightwards the attribute, keeping their characters.
void PaintAttr(int16_t n, uint8_t attr);

// The cursor while a screen waits for a choice (an answer, a menu item): with the
// high-contrast theme it stands on the choice, so a screen reader or magnifier follows the
// bar; otherwise it is hidden rather than resting in a corner. The shape comes back after.
class ChoiceCursor {
 public:
  ChoiceCursor();
  ~ChoiceCursor();
  ChoiceCursor(const ChoiceCursor&) = delete;
  ChoiceCursor& operator=(const ChoiceCursor&) = delete;
  void At(int x, int y);  // window-relative, 1-based: the choice's first cell

 private:
  uint8_t start_, end_;
  bool follow_;
};
