#include "results/viewer.hpp"

#include <string>

#include "platform/console.hpp"
#include "platform/datafile.hpp"
#include "platform/files.hpp"
#include "platform/keys.hpp"

namespace {

constexpr int kPageEnd = '#';
constexpr int kTab = 9;
constexpr int kCr = 13;
constexpr int kLf = 10;
// Far more than any page of the text holds: a huge file without page marks still waits for a
// key (and so for a signal) after each such stretch instead of drawing for minutes.
constexpr int kMaxPageChars = 1 << 20;

// Tab stops every 8 columns from the current one; no move when the stop is off the window.
void Tab() {
  int x = plat::CursorX();
  int to = static_cast<int>((x / 8.0 + 1.0) * 8.0);
  int width = (plat::WinMax & 0xFF) - (plat::WinMin & 0xFF) + 1;
  if (to <= width) plat::MoveCursor(to, plat::CursorY());
}

// One whole key; an extended key's scan code is taken too, so it turns one page only.
uint8_t ReadKey() {
  uint8_t c = plat::ReadKeyByte();
  if (c == 0) plat::ReadKeyByte();
  return c;
}

enum class PageEnd { Mark, EndOfFile, ReadError };

// Shows characters up to the next "#". A file that ends without one ends the page there.
PageEnd ShowPage(plat::TextFile& f) {
  for (int c = plat::TextRead(f), n = 0;; c = plat::TextRead(f), ++n) {
    if (c == kPageEnd || n == kMaxPageChars) return PageEnd::Mark;
    if (c == -1) return PageEnd::EndOfFile;
    if (c < 0) return PageEnd::ReadError;
    if (c == kTab)
      Tab();
    else
      plat::TextWriteChar(plat::Console, static_cast<char>(c));
    if (plat::TextPeek(f) == kCr) {
      plat::TextWriteLine(plat::Console);
      plat::TextRead(f);
      if (plat::TextPeek(f) == kLf) plat::TextRead(f);
    }
  }
}

void Page(plat::TextFile& f) {
  while (!plat::TextEof(f)) {
    plat::ClearWindow();
    if (ShowPage(f) == PageEnd::ReadError) return;  // not reported: the mode just ends
    if (ReadKey() == plat::keys::kEsc) return;
  }
}

}  // namespace

bool ViewInterpretation() {
  plat::TextFile f;
  if (plat::TextReset(f, plat::FindDataFile("zr7.int")) != 0) return false;
  try {
    Page(f);
  } catch (...) {
    try {
      plat::TextClose(f);
    } catch (...) {
    }
    throw;
  }
  plat::TextClose(f);
  return true;
}
