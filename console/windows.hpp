// The stack of shadowed pop-up windows.
#pragma once
#include <cstdint>
#include <string_view>

#include "console/video.hpp"

struct WindowRec {
  WindowRec* Below = nullptr;
  WinState Saved;
  char* Title = nullptr;  // length-prefixed, in a block of length + 1 bytes
  uint8_t TitleAttr = 0;
  uint8_t FrameAttr = 0;
  bool Shadow = false;
  uint8_t X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
  uint8_t* Cells = nullptr;
};

extern WindowRec* TopWindow;
extern const FrameSet SingleFrame;
extern const FrameSet DoubleFrame;

void OpenWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, std::string_view title,
                uint8_t titleAttr, uint8_t frameAttr, bool shadow);
void CloseWindow();
void InitWindows();
