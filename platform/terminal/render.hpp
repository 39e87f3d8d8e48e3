// The screen renderer: from the cells the program wants and the cells the terminal shows to the
// bytes that make the terminal show the wanted ones. No side effects; the terminal I/O writes
// what it returns.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/backend.hpp"

namespace plat::term {

enum class ColourMode : uint8_t { Mono, Ansi8, Ansi16, Palette256, Direct };
enum class CursorStyle : uint8_t { None, Decscusr, LinuxConsole };

// How one CP866 code reaches the terminal: bytes in the terminal's character set, or one
// character of its line-drawing set.
struct Glyph {
  char bytes[6] = {' '};
  uint8_t len = 1;
  bool acs = false;
  std::string_view view() const { return {bytes, len}; }
};
using GlyphTable = std::array<Glyph, 256>;

// Unicode for every code as the PC font draws it, sent as UTF-8.
GlyphTable Utf8Glyphs();
// The bytes of a character in the locale's character set, empty when it has none.
using Encoder = std::function<std::string(char32_t)>;
// For a terminal that is not UTF-8: frames and blocks through the line-drawing set (acsc is the
// terminal's pairs of VT100 and own characters), the rest through the encoder, else ASCII.
GlyphTable LegacyGlyphs(std::string_view acsc, const Encoder& encode);

struct Caps {
  int cols = kCols, rows = kRows;
  ColourMode colour = ColourMode::Ansi16;
  CursorStyle cursorStyle = CursorStyle::None;
  GlyphTable glyphs = Utf8Glyphs();
  bool cyrillic = true;  // the glyphs show Russian letters
  std::string enterAcs = "\x1b(0", exitAcs = "\x1b(B";
  std::string enableAcs;  // makes the line-drawing set reachable (sent with every full redraw)
  std::string hideCursor = "\x1b[?25l", showCursor = "\x1b[?25h";
  bool rep = false;    // CSI n b repeats the character before it
  bool hpaVpa = true;  // CSI n G and CSI n d move within the row and the column
  bool sgrOff = true;  // SGR 22/24/25/27 turn single attributes off
  // Without colours: which attributes stand in for a bright foreground and a light background.
  bool monoBold = true, monoReverse = true, monoUnderline = true;
  // The high-contrast theme: each cell's colours sent as black, white, yellow or cyan so that
  // every text stands out at least 4.5:1; the cells themselves are as the program drew them.
  bool contrast = false;
};

// A cell as the terminal draws it: colours 0..15 in PC order; fg kDefaultColour means the
// terminal's own default colours (a cleared cell, a reset pen).
constexpr uint8_t kDefaultColour = 0xFF;
struct Cell {
  uint8_t ch = 0, fg = 0, bg = 0, blink = 0;
  bool operator==(const Cell&) const = default;
};

enum class Shape : uint8_t { Unknown, Underline, Block };

// What the terminal shows now, as far as the renderer has made it.
struct Shown {
  bool valid = false;  // false: contents unknown; the next render clears and draws everything
  int cols = 0, rows = 0;
  bool tooSmall = false;
  std::array<Cell, kCols * kRows> cells{};
  bool penKnown = false;
  Cell pen;                      // colours in effect (ch unused)
  int curCol = -1, curRow = -1;  // the terminal's cursor, 0-based; -1 unknown (each on its own)
  int cursorVisible = -1;        // -1 unknown
  Shape shape = Shape::Unknown;
  // The wanted cells and pointer of the last frame painted: a row whose bytes and pointer are
  // the same again already looks right, so a flush looks only at the rows that changed.
  bool wantKnown = false;
  std::array<uint8_t, kCols * kRows * 2> want{};
  bool wantMouseShown = false;
  int wantMouseCol = -1, wantMouseRow = -1;
};

// Where the 80x25 screen stands on a larger terminal: columns and rows left of and above it.
int OffsetCol(int cols);
int OffsetRow(int rows);

// The bytes that turn `shown` into `want`; updates `shown` to match. No change gives "".
std::string Render(const ScreenView& want, const Caps& caps, Shown& shown);

// The SGR sequence that sets a cell's colours from a reset pen, and the palette index used for
// a PC colour on a 256-colour terminal (exposed for tests).
std::string ColourSequence(const Cell& c, ColourMode mode);
// The colours (0xRRGGBB) the high-contrast theme gives a cell: light backgrounds become white
// under black text, the others black under white, yellow or cyan text.
struct RgbPair {
  int fg, bg;
};
RgbPair ContrastColours(const Cell& c);
int Palette256(int pcColour);

}  // namespace plat::term
