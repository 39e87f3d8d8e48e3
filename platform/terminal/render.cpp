#include "platform/terminal/render.hpp"

#include <algorithm>
#include <iterator>

#include "platform/cp866.hpp"

namespace plat::term {

namespace {

constexpr uint8_t kAnsiOrder[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

struct Rgb {
  int r, g, b;
};
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

// Indices 16..255 of the 256-colour palette are fixed; 0..15 follow the user's theme.
Rgb PaletteRgb(int i) {
  if (i >= 232) {
    int v = 8 + 10 * (i - 232);
    return {v, v, v};
  }
  static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
  int k = i - 16;
  return {level[k / 36], level[k / 6 % 6], level[k % 6]};
}

// The VT100 line-drawing character standing for a frame or block character, 0 if none.
char AcsFor(char32_t u) {
  switch (u) {
    case 0x2500:
    case 0x2550:
      return 'q';
    case 0x2502:
    case 0x2551:
      return 'x';
    case 0x250C:
    case 0x2552:
    case 0x2553:
    case 0x2554:
      return 'l';
    case 0x2510:
    case 0x2555:
    case 0x2556:
    case 0x2557:
      return 'k';
    case 0x2514:
    case 0x2558:
    case 0x2559:
    case 0x255A:
      return 'm';
    case 0x2518:
    case 0x255B:
    case 0x255C:
    case 0x255D:
      return 'j';
    case 0x251C:
    case 0x255E:
    case 0x255F:
    case 0x2560:
      return 't';
    case 0x2524:
    case 0x2561:
    case 0x2562:
    case 0x2563:
      return 'u';
    case 0x252C:
    case 0x2564:
    case 0x2565:
    case 0x2566:
      return 'w';
    case 0x2534:
    case 0x2567:
    case 0x2568:
    case 0x2569:
      return 'v';
    case 0x253C:
    case 0x256A:
    case 0x256B:
    case 0x256C:
      return 'n';
    case 0x2591:
    case 0x2592:
    case 0x2593:
      return 'a';
    case 0x2588:
      return '0';
    case 0x00B0:
      return 'f';
    case 0x2219:
    case 0x00B7:
    case 0x2022:
      return '~';
    case 0x2190:
      return ',';
    case 0x2192:
      return '+';
    case 0x2191:
      return '-';
    case 0x2193:
      return '.';
    default:
      return 0;
  }
}

char AsciiFor(char32_t u) {
  if (char a = AcsFor(u); a && u >= 0x2500 && u < 0x2580)
    return a == 'q' ? '-' : a == 'x' ? '|' : '+';
  switch (u) {
    case 0x2591:
    case 0x00B7:
    case 0x2219:
      return '.';
    case 0x2592:
      return ':';
    case 0x2593:
    case 0x2588:
    case 0x2584:
    case 0x258C:
    case 0x2590:
    case 0x2580:
    case 0x25A0:
    case 0x25D8:
    case 0x25D9:
      return '#';
    case 0x263A:
    case 0x263B:
    case 0x25CB:
    case 0x2642:
    case 0x2640:
    case 0x00B0:
      return 'o';
    case 0x2665:
    case 0x2666:
    case 0x2663:
    case 0x2660:
    case 0x2022:
    case 0x263C:
    case 0x00A4:
      return '*';
    case 0x266A:
    case 0x266B:
      return 'd';
    case 0x25BA:
    case 0x2192:
      return '>';
    case 0x25C4:
    case 0x2190:
      return '<';
    case 0x2195:
    case 0x21A8:
      return '|';
    case 0x203C:
      return '!';
    case 0x00B6:
      return 'P';
    case 0x00A7:
      return 'S';
    case 0x25AC:
    case 0x2194:
      return '-';
    case 0x2191:
    case 0x25B2:
    case 0x2302:
      return '^';
    case 0x2193:
    case 0x25BC:
    case 0x221A:
      return 'v';
    case 0x221F:
      return 'L';
    case 0x2116:
      return 'N';
    case 0x00A0:
      return ' ';
    default:
      return 0;
  }
}

Glyph Bytes(std::string_view s, bool acs = false) {
  Glyph g;
  g.len = static_cast<uint8_t>(std::min<std::size_t>(s.size(), sizeof g.bytes));
  std::copy_n(s.data(), g.len, g.bytes);
  g.acs = acs;
  return g;
}

// Nothing an encoder gives may act as a control code on the terminal.
bool Printable(std::string_view s) {
  if (s.empty() || s.size() > sizeof(Glyph::bytes)) return false;
  for (unsigned char b : s)
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) return false;
  return true;
}

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

void MoveTo(std::string& out, int col, int row) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, col + 1);
  out += 'H';
}

Cell CellOf(uint8_t ch, uint8_t attr) {
  return Cell{ch, static_cast<uint8_t>(attr & 0x0F), static_cast<uint8_t>((attr >> 4) & 7),
              static_cast<uint8_t>(attr >> 7)};
}

Shape ShapeOf(uint8_t start) { return (start & 0x1F) < 4 ? Shape::Block : Shape::Underline; }

std::string ShapeSequence(Shape s, CursorStyle style) {
  if (style == CursorStyle::Decscusr) return s == Shape::Block ? "\x1b[1 q" : "\x1b[3 q";
  if (style == CursorStyle::LinuxConsole) return s == Shape::Block ? "\x1b[?6c" : "\x1b[?2c";
  return {};
}

}  // namespace

GlyphTable Utf8Glyphs() {
  GlyphTable t;
  for (int c = 0; c < 256; ++c) {
    std::string s;
    cp866::AppendUtf8(s, cp866::kToUnicode[c]);
    t[c] = Bytes(s);
  }
  return t;
}

GlyphTable LegacyGlyphs(std::string_view acsc, const Encoder& encode) {
  auto acsChar = [&](char vt) -> char {
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2)
      if (acsc[i] == vt) {
        auto b = static_cast<unsigned char>(acsc[i + 1]);
        return b > 0x20 && b < 0x7F ? static_cast<char>(b) : 0;
      }
    return 0;
  };
  GlyphTable t;
  for (int c = 0; c < 256; ++c) {
    char32_t u = cp866::kToUnicode[c];
    if (u >= 0x20 && u < 0x7F) {
      t[c] = Bytes(std::string(1, static_cast<char>(u)));
      continue;
    }
    bool frame = u >= 0x2500 && u < 0x25A0;
    char vt = AcsFor(u);
    char viaAcs = vt ? acsChar(vt) : 0;
    std::string enc = encode ? encode(u) : std::string();
    if (frame && viaAcs) {
      t[c] = Bytes(std::string(1, viaAcs), true);
    } else if (Printable(enc)) {
      t[c] = Bytes(enc);
    } else if (viaAcs) {
      t[c] = Bytes(std::string(1, viaAcs), true);
    } else {
      char a = AsciiFor(u);
      t[c] = Bytes(std::string(1, a ? a : '?'));
    }
  }
  return t;
}

int OffsetCol(int cols) { return cols > kCols ? (cols - kCols) / 2 : 0; }
int OffsetRow(int rows) { return rows > kRows ? (rows - kRows) / 2 : 0; }

int Palette256(int pc) {
  const Rgb& want = kVga[pc & 15];
  int best = 16;
  long bestDist = -1;
  for (int i = 16; i < 256; ++i) {
    Rgb p = PaletteRgb(i);
    long d = long(p.r - want.r) * (p.r - want.r) + long(p.g - want.g) * (p.g - want.g) +
             long(p.b - want.b) * (p.b - want.b);
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

std::string ColourSequence(const Cell& c, ColourMode mode) {
  std::string s = "\x1b[0";
  auto add = [&](int n) {
    s += ';';
    AppendNumber(s, n);
  };
  int fg = kAnsiOrder[c.fg & 15], bg = kAnsiOrder[c.bg & 15];
  switch (mode) {
    case ColourMode::Mono:
      if (fg >= 8) add(1);
      if ((c.bg & 7) != 0) add(7);
      break;
    case ColourMode::Ansi8:
      if (fg >= 8) add(1);
      add(30 + (fg & 7));
      add(40 + (bg & 7));
      break;
    case ColourMode::Ansi16:
      add(fg < 8 ? 30 + fg : 90 + fg - 8);
      add(bg < 8 ? 40 + bg : 100 + bg - 8);
      break;
    case ColourMode::Palette256:
      s += ";38;5;";
      AppendNumber(s, Palette256(c.fg));
      s += ";48;5;";
      AppendNumber(s, Palette256(c.bg));
      break;
    case ColourMode::Direct:
      for (int which = 0; which < 2; ++which) {
        const Rgb& v = kVga[(which ? c.bg : c.fg) & 15];
        s += which ? ";48;2;" : ";38;2;";
        AppendNumber(s, v.r);
        s += ';';
        AppendNumber(s, v.g);
        s += ';';
        AppendNumber(s, v.b);
      }
      break;
  }
  if (c.blink) add(5);
  s += 'm';
  return s;
}

std::string Render(const ScreenView& want, const Caps& caps, Shown& shown) {
  std::string out;
  bool small = caps.cols < kCols || caps.rows < kRows;
  if (!shown.valid || shown.cols != caps.cols || shown.rows != caps.rows) {
    shown = Shown{};
    shown.valid = true;
    shown.cols = caps.cols;
    shown.rows = caps.rows;
    shown.tooSmall = small;
    // No cell can equal this, so everything is drawn.
    for (Cell& c : shown.cells) c.fg = 0xFF;
    out += "\x1b[0m\x1b[H\x1b[2J";
    shown.curCol = shown.curRow = 0;
    if (small) {
      // The station cannot be left while it waits here, so say every way to make room.
      std::string size = " (" + std::to_string(caps.cols) + "x" + std::to_string(caps.rows) + ")";
      std::string lines[] = {
          caps.cyrillic ? "Увеличьте окно терминала до 80x25"_cp.str() + size
                        : "Please enlarge the terminal to 80x25" + size,
          "",
          caps.cyrillic ? "Растяните окно или перед запуском дайте команду"_cp.str()
                        : "Enlarge the window, or before starting run",
          "  resize -s 25 80",
          "tmux:   Ctrl-b :resize-window -x 80 -y 25",
          "screen: Ctrl-a :width -w 80 25",
      };
      bool acs = false;
      for (int row = 0; row < std::min<int>(caps.rows, std::size(lines)); ++row) {
        std::string& text = lines[row];
        if (static_cast<int>(text.size()) > caps.cols) text.resize(std::max(0, caps.cols));
        if (row > 0) out += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (unsigned char ch : text) {
          const Glyph& g = caps.glyphs[ch];
          if (g.acs != acs) {
            out += g.acs ? caps.enterAcs : caps.exitAcs;
            acs = g.acs;
          }
          out += g.view();
        }
      }
      if (acs) out += caps.exitAcs;
      out += caps.hideCursor;
      shown.cursorVisible = 0;
      shown.curCol = shown.curRow = -1;
      return out;
    }
  }
  if (shown.tooSmall || !want.cells) return out;

  const int offCol = OffsetCol(caps.cols), offRow = OffsetRow(caps.rows);
  bool acs = false;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols;) {
      int i = (row * kCols + col) * 2;
      Cell w = CellOf(want.cells[i], want.cells[i + 1]);
      // The text-mode pointer: the cell under it with its colours swapped.
      if (want.mouseShown && want.mouseCol == col && want.mouseRow == row) std::swap(w.fg, w.bg);
      Cell& s = shown.cells[row * kCols + col];
      if (w == s) {
        ++col;
        continue;
      }
      int tc = offCol + col, tr = offRow + row;
      if (shown.curCol != tc || shown.curRow != tr) {
        if (acs) {
          out += caps.exitAcs;
          acs = false;
        }
        MoveTo(out, tc, tr);
      }
      Cell pen{0, w.fg, w.bg, w.blink};
      if (!shown.penKnown || !(shown.pen == pen)) {
        out += ColourSequence(w, caps.colour);
        shown.pen = pen;
        shown.penKnown = true;
      }
      const Glyph& g = caps.glyphs[w.ch];
      if (g.acs != acs) {
        out += g.acs ? caps.enterAcs : caps.exitAcs;
        acs = g.acs;
      }
      out += g.view();
      s = w;
      ++col;
      // At the right margin the terminal's cursor position is its own business.
      if (tc + 1 >= caps.cols) {
        shown.curCol = shown.curRow = -1;
      } else {
        shown.curCol = tc + 1;
        shown.curRow = tr;
      }
    }
  }
  if (acs) out += caps.exitAcs;

  bool visible = !(want.cursorStart & 0x20) && want.cursorCol >= 0 && want.cursorCol < kCols &&
                 want.cursorRow >= 0 && want.cursorRow < kRows;
  if (visible) {
    int tc = offCol + want.cursorCol, tr = offRow + want.cursorRow;
    if (shown.curCol != tc || shown.curRow != tr) {
      MoveTo(out, tc, tr);
      shown.curCol = tc;
      shown.curRow = tr;
    }
    if (shown.cursorVisible != 1) {
      out += caps.showCursor;
      shown.cursorVisible = 1;
      shown.shape = Shape::Unknown;  // showing may reset the shape (the Linux console does)
    }
    Shape shape = ShapeOf(want.cursorStart);
    if (caps.cursorStyle != CursorStyle::None && shown.shape != shape) {
      out += ShapeSequence(shape, caps.cursorStyle);
      shown.shape = shape;
    }
  } else if (shown.cursorVisible != 0) {
    out += caps.hideCursor;
    shown.cursorVisible = 0;
  }
  return out;
}

}  // namespace plat::term
