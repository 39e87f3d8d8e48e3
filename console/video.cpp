#include "console/video.hpp"

#include <algorithm>
#include <cstring>

#include "platform/console.hpp"

namespace {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr int kVideoBytes = kScreenCols * kScreenRows * 2;
constexpr int kMaxTitle = 63;

// A widened full-screen window reaches past the screen; the cells there do not exist.
plat::WinRect VisibleWindow() { return plat::CurrentWindow().ClippedToScreen(); }

uint8_t* VideoMemory() {
  return plat::VideoSegment(plat::BiosVideoMode == 7 ? plat::kMonoSegment : plat::kColourSegment);
}

// Byte offset of an absolute 0-based cell, and how many of `count` cells from it fit in video
// memory (a row length other than 80 must not take us past its end).
int CellOffset(int col, int row, int& count) {
  int offset = (row * plat::BiosColumns + col) * 2;
  if (offset < 0 || offset >= kVideoBytes) {
    count = 0;
    return 0;
  }
  count = std::min(count, (kVideoBytes - offset) / 2);
  return offset;
}

// On a CGA the transfer would wait for the retrace cell by cell; the cells end up the same.
void CopyCells(uint8_t* dst, const uint8_t* src, int count) {
  if (count <= 0) return;
  if (plat::CheckSnow) {
    for (int i = 0; i < count * 2; i += 2) {
      dst[i] = src[i];
      dst[i + 1] = src[i + 1];
    }
  } else {
    std::memcpy(dst, src, static_cast<std::size_t>(count) * 2);
  }
}

// Window-relative (x, y) to an absolute cell, with the count cut at the window's right edge.
// False when the start lies outside the window (or the screen).
bool ClipToWindow(uint8_t x, uint8_t y, int& count, int& col, int& row) {
  if (x == 0 || y == 0 || count <= 0) return false;
  plat::WinRect w = VisibleWindow();
  col = x - 1 + w.Col1;
  row = y - 1 + w.Row1;
  if (col > 0xFF || row > 0xFF) return false;  // the 8-bit sum overflowed
  if (col > w.Col2 || row > w.Row2) return false;
  count = std::min(count, w.Col2 - col + 1);
  return true;
}

void WriteCells(uint8_t x, uint8_t y, const char* chars, char fill, int count, uint8_t attr) {
  int col = 0, row = 0;
  if (!ClipToWindow(x, y, count, col, row)) return;
  int offset = CellOffset(col, row, count);
  if (count <= 0) return;
  uint8_t cells[kScreenCols * 2];
  for (int i = 0; i < count; ++i) {
    cells[i * 2] = static_cast<uint8_t>(chars ? chars[i] : fill);
    cells[i * 2 + 1] = attr;
  }
  CopyCells(VideoMemory() + offset, cells, count);
  plat::NoteActivity();
}

}  // namespace

void SaveWinState(WinState& s) {
  s.WinMin = plat::WinMin;
  s.WinMax = plat::WinMax;
  s.CursorX = plat::CursorX();
  s.CursorY = plat::CursorY();
  s.Attr = plat::CurrentAttr();
}

void RestoreWinState(const WinState& s) {
  plat::WinMin = s.WinMin;
  plat::WinMax = s.WinMax;
  plat::MoveCursor(s.CursorX, s.CursorY);
  plat::SetAttr(s.Attr);
}

void WriteStrAt(uint8_t x, uint8_t y, std::string_view s, uint8_t attr) {
  int count = static_cast<int>(std::min<std::size_t>(s.size(), kScreenCols));
  WriteCells(x, y, s.data(), 0, count, attr);
}

void WriteCharRun(uint8_t x, uint8_t y, uint8_t count, char ch, uint8_t attr) {
  WriteCells(x, y, nullptr, ch, count, attr);
}

void DrawFrame(std::string_view title, const FrameSet& frame, uint8_t titleAttr,
               uint8_t frameAttr) {
  title = title.substr(0, kMaxTitle);
  plat::WinRect win = plat::CurrentWindow();
  int w = win.Width(), h = win.Height();
  int inner = std::clamp(w - 2, 0, 255);
  auto at = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };

  WriteCharRun(1, 1, 1, frame[0], frameAttr);
  WriteCharRun(2, 1, static_cast<uint8_t>(inner), frame[1], frameAttr);
  WriteCharRun(at(w), 1, 1, frame[2], frameAttr);

  if (title.size() > static_cast<std::size_t>(inner)) title = title.substr(0, inner);
  if (!title.empty())
    WriteStrAt(at((w - static_cast<int>(title.size())) / 2 + 1), 1, title, titleAttr);

  for (int y = 2; y <= h - 1; ++y) {
    WriteCharRun(1, at(y), 1, frame[3], frameAttr);
    WriteCharRun(at(w), at(y), 1, frame[4], frameAttr);
  }

  WriteCharRun(1, at(h), 1, frame[5], frameAttr);
  WriteCharRun(2, at(h), static_cast<uint8_t>(inner), frame[6], frameAttr);
  WriteCharRun(at(w), at(h), 1, frame[7], frameAttr);

  plat::StoreWindow(win.Inset(1));
}

void WidenWindow() { plat::StoreWindow(plat::CurrentWindow().Inset(-1)); }

void SaveWindowCells(uint8_t* buffer) {
  plat::WinRect r = VisibleWindow();
  if (r.Empty()) return;
  const uint8_t* video = VideoMemory();
  for (int row = r.Row1; row <= r.Row2; ++row, buffer += r.Width() * 2) {
    int count = r.Width();
    int offset = CellOffset(r.Col1, row, count);
    CopyCells(buffer, video + offset, count);
    std::memset(buffer + count * 2, 0, static_cast<std::size_t>(r.Width() - count) * 2);
  }
}

void RestoreWindowCells(const uint8_t* buffer) {
  plat::WinRect r = VisibleWindow();
  if (r.Empty()) return;
  uint8_t* video = VideoMemory();
  for (int row = r.Row1; row <= r.Row2; ++row, buffer += r.Width() * 2) {
    int count = r.Width();
    int offset = CellOffset(r.Col1, row, count);
    CopyCells(video + offset, buffer, count);
  }
  plat::NoteActivity();
}

uint16_t WindowCellsSize() { return static_cast<uint16_t>(VisibleWindow().CellCount() * 2); }

ChoiceCursor::ChoiceCursor() : start_(0), end_(0), follow_(plat::HighContrastTheme()) {
  plat::BiosCursorShape(start_, end_);
}

ChoiceCursor::~ChoiceCursor() { plat::BiosSetCursorShape(start_, end_); }

void ChoiceCursor::At(int x, int y) {
  if (follow_) {
    // A cursor hidden before (bit 5) is shown, in the shape it had.
    plat::BiosSetCursorShape(static_cast<uint8_t>(start_ & ~0x20), end_);
    plat::MoveCursor(x, y);
  } else {
    plat::BiosSetCursorShape(0x20, 0);
    plat::MoveCursor(1, 1);
  }
}

void PaintAttr(int16_t n, uint8_t attr) {
  const uint8_t saved = plat::CurrentAttr();
  plat::SetAttr(attr);
  const int x = plat::CursorX(), y = plat::CursorY();
  for (int col = x; col <= x + n; ++col) {
    plat::MoveCursor(col, y);
    uint8_t ch = 0, oldAttr = 0;
    plat::BiosReadCharAttr(ch, oldAttr);
    plat::WriteChar(ch);
  }
  plat::SetAttr(saved);
}
