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

enum class Turn { Forward, Back, Leave };

// One whole key; an extended key's scan code is taken too, so it turns one page only. PgUp, Up
// and Backspace go back a page, Esc leaves, every other key goes on.
Turn ReadTurn() {
  namespace keys = plat::keys;
  uint8_t c = plat::ReadKeyByte();
  if (c == 0) {
    const uint8_t scan = plat::ReadKeyByte();
    return scan == keys::kPgUp || scan == keys::kUp ? Turn::Back : Turn::Forward;
  }
  if (c == keys::kEsc) return Turn::Leave;
  if (c == keys::kBackspace || c == keys::kRubout) return Turn::Back;
  return Turn::Forward;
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

// Reads past one page without showing it.
PageEnd SkipPage(plat::TextFile& f) {
  for (int c = plat::TextRead(f), n = 0;; c = plat::TextRead(f), ++n) {
    if (c == kPageEnd || n == kMaxPageChars) return PageEnd::Mark;
    if (c == -1) return PageEnd::EndOfFile;
    if (c < 0) return PageEnd::ReadError;
  }
}

// The text is read forward only: a page back is the file read again from its start up to
// that page.
bool Rewind(plat::TextFile& f, const std::string& path, int page) {
  plat::TextClose(f);
  if (plat::TextReset(f, path) != 0) return false;
  for (int i = 1; i < page; ++i)
    if (SkipPage(f) != PageEnd::Mark) return false;
  return true;
}

void Page(plat::TextFile& f, const std::string& path) {
  int page = 1;  // the page about to be shown
  while (!plat::TextEof(f)) {
    plat::ClearWindow();
    if (ShowPage(f) == PageEnd::ReadError) return;  // not reported: the mode just ends
    switch (ReadTurn()) {
      case Turn::Leave:
        return;
      case Turn::Forward:
        ++page;
        break;
      case Turn::Back:
        if (page > 1) --page;
        if (!Rewind(f, path, page)) return;
        break;
    }
  }
}

}  // namespace

bool ViewInterpretation() {
  plat::TextFile f;
  const std::string path = plat::FindDataFile("zr7.int");
  if (plat::TextReset(f, path) != 0) return false;
  try {
    Page(f, path);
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
