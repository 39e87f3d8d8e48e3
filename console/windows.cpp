#include "console/windows.hpp"

#include <cstring>
#include <new>

#include "platform/console.hpp"
#include "platform/errors.hpp"

WindowRec* TopWindow = nullptr;
const FrameSet SingleFrame = {'\xDA', '\xC4', '\xBF', '\xB3', '\xB3', '\xC0', '\xC4', '\xD9'};
const FrameSet DoubleFrame = {'\xC9', '\xCD', '\xBB', '\xBA', '\xBA', '\xC8', '\xCD', '\xBC'};

namespace {

constexpr std::size_t kMaxTitle = 63;
constexpr uint8_t kShadowAttr = 7;

std::string_view TitleOf(const WindowRec& w) {
  return {w.Title + 1, static_cast<uint8_t>(w.Title[0])};
}

// The covered window one cell bigger than the current one is the frame to redraw.
void RedrawTopFrame(bool active) {
  if (!TopWindow) return;
  WidenWindow();
  if (active)
    DrawFrame(TitleOf(*TopWindow), DoubleFrame, TopWindow->TitleAttr, TopWindow->FrameAttr);
  else
    DrawFrame(TitleOf(*TopWindow), SingleFrame, TopWindow->FrameAttr, TopWindow->FrameAttr);
}

// Keeps each cell's character and gives it the shadow attribute, from the cursor cell on.
void ShadowRun(uint8_t count, uint8_t attr) {
  int c = plat::CursorX(), r = plat::CursorY();
  for (int x = c; x <= c + count; ++x) {
    plat::MoveCursor(x, r);
    if (plat::CursorX() != x || plat::CursorY() != r) continue;  // off the window: not ours
    uint8_t ch = 0, old = 0;
    plat::BiosReadCharAttr(ch, old);
    plat::BiosWriteCharAttr(ch, attr, 1);
  }
}

// The frame's rectangle and, with a shadow, the two columns right of it and the row below.
plat::WinRect CoveredRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, bool shadow) {
  plat::WinRect r = plat::WinRect::FromCorners(x1, y1, x2, y2);
  if (shadow) {
    r.Col2 += 2;
    r.Row2 += 1;
  }
  return r;
}
plat::WinRect CoveredRect(const WindowRec& w) {
  return CoveredRect(w.X1, w.Y1, w.X2, w.Y2, w.Shadow);
}

// The size the cells were saved with: the covered rectangle, or the window that stayed
// current when the console refused that rectangle.
uint16_t SavedCellsSize(const WindowRec& w) {
  plat::WinRect covered = CoveredRect(w);
  plat::WinRect saved =
      covered.FitsScreen() ? covered : plat::WinRect::FromWords(w.Saved.WinMin, w.Saved.WinMax);
  return static_cast<uint16_t>(saved.ClippedToScreen().CellCount() * 2);
}

}  // namespace

void OpenWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, std::string_view title,
                uint8_t titleAttr, uint8_t frameAttr, bool shadow) {
  title = title.substr(0, kMaxTitle);
  if (x2 > 78 || y2 > 24) shadow = false;
  RedrawTopFrame(false);

  auto* w = new (plat::HeapGet(sizeof(WindowRec))) WindowRec;
  w->Shadow = shadow;
  w->Below = TopWindow;
  SaveWinState(w->Saved);
  uint16_t size = 0;
  try {
    w->Title = static_cast<char*>(plat::HeapGet(title.size() + 1));
    w->Title[0] = static_cast<char>(title.size());
    std::memcpy(w->Title + 1, title.data(), title.size());
    w->TitleAttr = titleAttr;
    w->FrameAttr = frameAttr;
    w->X1 = x1;
    w->X2 = x2;
    w->Y1 = y1;
    w->Y2 = y2;

    plat::SetWindow(CoveredRect(x1, y1, x2, y2, shadow));
    size = WindowCellsSize();
    w->Cells = static_cast<uint8_t*>(plat::HeapGet(size));
  } catch (...) {
    // Out of heap: the program ends, but the screen and the stack stay as they were.
    if (w->Title) plat::HeapFree(w->Title, static_cast<uint8_t>(w->Title[0]) + 1u);
    RestoreWinState(w->Saved);
    w->~WindowRec();
    plat::HeapFree(w, sizeof(WindowRec));
    RedrawTopFrame(true);
    throw;
  }
  SaveWindowCells(w->Cells);

  if (shadow) {
    for (int row = y1 + 1; row <= y2; ++row) {
      plat::MoveCursor(x2 + 1 - x1 + 1, row - y1 + 1);
      ShadowRun(1, kShadowAttr);
    }
    plat::MoveCursor(3, y2 + 1 - y1 + 1);
    ShadowRun(static_cast<uint8_t>(x2 - x1), kShadowAttr);
    plat::SetWindow(x1, y1, x2, y2);
  }

  DrawFrame(title, DoubleFrame, titleAttr, frameAttr);
  TopWindow = w;
}

void CloseWindow() {
  WindowRec* w = TopWindow;
  if (!w) return;
  WidenWindow();
  if (w->Shadow) plat::SetWindow(CoveredRect(*w));

  // A caller that changed the window rectangle would make the restore overrun the buffer.
  uint16_t size = SavedCellsSize(*w);
  if (WindowCellsSize() == size) RestoreWindowCells(w->Cells);
  plat::HeapFree(w->Cells, size);
  plat::HeapFree(w->Title, static_cast<uint8_t>(w->Title[0]) + 1u);

  RestoreWinState(w->Saved);
  TopWindow = w->Below;
  w->~WindowRec();
  plat::HeapFree(w, sizeof(WindowRec));
  RedrawTopFrame(true);
}

void InitWindows() {
  plat::CheckBreak = false;
  uint16_t mode = plat::CurrentTextMode();
  if (mode != 2 && mode != 3 && mode != 7) plat::SetTextMode(3);
  plat::SetWindow(1, 1, 80, 25);
  // Windows a previous run left open (a test that ended early) give their heap back.
  while (WindowRec* w = TopWindow) {
    plat::HeapFree(w->Cells, SavedCellsSize(*w));
    plat::HeapFree(w->Title, static_cast<uint8_t>(w->Title[0]) + 1u);
    TopWindow = w->Below;
    w->~WindowRec();
    plat::HeapFree(w, sizeof(WindowRec));
  }
}
