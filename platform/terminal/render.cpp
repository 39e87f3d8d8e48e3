#include "platform/terminal/render.hpp"

#include <algorithm>
#include <bitset>
#include <cstring>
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

// What the terminal keeps for a cell's colours: a basic colour 0..15, kIndexed + a palette
// index, kRgb + 0xRRGGBB, or kDefault.
constexpr int kDefault = -1, kIndexed = 0x100, kRgb = 0x1000000;

struct Look {
  int fg = kDefault, bg = kDefault;
  bool bold = false, blink = false, reverse = false, underline = false;
  bool operator==(const Look&) const = default;
};

// Lighter than mid-grey (green, cyan, brown, light grey): shown as reverse video without colours.
bool LightBackground(int pc) { return pc == 2 || pc == 3 || pc == 6 || pc == 7; }

int RgbOf(int pc) {
  const Rgb& v = kVga[pc & 15];
  return v.r << 16 | v.g << 8 | v.b;
}

const std::array<uint8_t, 16>& PaletteTable() {
  static const std::array<uint8_t, 16> t = [] {
    std::array<uint8_t, 16> a{};
    for (int pc = 0; pc < 16; ++pc) a[pc] = static_cast<uint8_t>(Palette256(pc));
    return a;
  }();
  return t;
}

constexpr int kBlackRgb = 0x000000, kWhiteRgb = 0xFFFFFF, kYellowRgb = 0xFFFF00,
              kCyanRgb = 0x00FFFF;

// The same four colours where the terminal has no direct colour: the fixed part of the
// 256-colour palette, or the basic colours (whose shades are the terminal's own).
Look ContrastLook(const Cell& c, ColourMode mode) {
  const RgbPair p = ContrastColours(c);
  auto pick = [&](int rgb, bool fg, Look& l) {
    const int which = rgb == kBlackRgb ? 0 : rgb == kWhiteRgb ? 1 : rgb == kYellowRgb ? 2 : 3;
    static constexpr int k256[4] = {16, 231, 226, 51};
    static constexpr int k16[4] = {0, 15, 11, 14};
    int& slot = fg ? l.fg : l.bg;
    switch (mode) {
      case ColourMode::Direct:
        slot = kRgb + rgb;
        break;
      case ColourMode::Palette256:
        slot = kIndexed + k256[which];
        break;
      case ColourMode::Ansi16:
        slot = k16[which];
        break;
      default:  // eight colours: the bright ones by bold
        slot = k16[which] & 7;
        if (fg && which != 0) l.bold = true;
        break;
    }
  };
  Look l;
  l.blink = c.blink;
  pick(p.fg, true, l);
  pick(p.bg, false, l);
  return l;
}

Look LookOf(const Cell& c, ColourMode mode, const Caps* caps = nullptr) {
  Look l;
  if (c.fg == kDefaultColour) return l;
  if (caps && caps->contrast && mode != ColourMode::Mono) return ContrastLook(c, mode);
  l.blink = c.blink;
  int fg = kAnsiOrder[c.fg & 15], bg = kAnsiOrder[c.bg & 15];
  switch (mode) {
    case ColourMode::Mono: {
      bool light = LightBackground(c.bg & 7);
      l.bold = (c.fg & 15) >= 8 && (!caps || caps->monoBold);
      l.reverse = light && (!caps || caps->monoReverse);
      l.underline = light && caps && !caps->monoReverse && caps->monoUnderline;
      break;
    }
    case ColourMode::Ansi8:
      l.fg = fg & 7;
      l.bold = fg >= 8;
      l.bg = bg & 7;
      break;
    case ColourMode::Ansi16:
      l.fg = fg;
      l.bg = bg;
      break;
    case ColourMode::Palette256:
      l.fg = kIndexed + PaletteTable()[c.fg & 15];
      l.bg = kIndexed + PaletteTable()[c.bg & 15];
      break;
    case ColourMode::Direct:
      l.fg = kRgb + RgbOf(c.fg);
      l.bg = kRgb + RgbOf(c.bg);
      break;
  }
  return l;
}

void AddParam(std::string& s, std::string_view p) {
  if (s.size() > 2) s += ';';
  s += p;
}

void AddColour(std::string& s, int colour, bool fg) {
  std::string p;
  if (colour == kDefault) {
    p = fg ? "39" : "49";
  } else if (colour >= kRgb) {
    p = fg ? "38;2;" : "48;2;";
    int v = colour - kRgb;
    p += std::to_string(v >> 16) + ';' + std::to_string(v >> 8 & 0xFF) + ';' +
         std::to_string(v & 0xFF);
  } else if (colour >= kIndexed) {
    p = (fg ? "38;5;" : "48;5;") + std::to_string(colour - kIndexed);
  } else {
    p = std::to_string(colour < 8 ? (fg ? 30 : 40) + colour : (fg ? 90 : 100) + colour - 8);
  }
  AddParam(s, p);
}

// From a reset pen: "ESC[0;...m", or "ESC[m" when the target is the reset pen itself.
std::string ResetSgr(const Look& to) {
  std::string s = "\x1b[0";
  if (to.bold) AddParam(s, "1");
  if (to.underline) AddParam(s, "4");
  if (to.reverse) AddParam(s, "7");
  if (to.fg != kDefault) AddColour(s, to.fg, true);
  if (to.bg != kDefault) AddColour(s, to.bg, false);
  if (to.blink) AddParam(s, "5");
  if (s.size() == 3) return "\x1b[m";
  return s + 'm';
}

// Only what differs; empty when the terminal cannot turn an attribute off on its own.
std::string DiffSgr(const Look& from, const Look& to, bool sgrOff) {
  std::string s = "\x1b[";
  auto flag = [&](bool a, bool b, const char* on, const char* off) {
    if (a == b) return true;
    if (!b && !sgrOff) return false;
    AddParam(s, b ? on : off);
    return true;
  };
  if (!flag(from.bold, to.bold, "1", "22") || !flag(from.underline, to.underline, "4", "24") ||
      !flag(from.reverse, to.reverse, "7", "27"))
    return {};
  if (from.fg != to.fg) AddColour(s, to.fg, true);
  if (from.bg != to.bg) AddColour(s, to.bg, false);
  if (!flag(from.blink, to.blink, "5", "25")) return {};
  return s + 'm';
}

bool Blank(const Glyph& g) {
  std::string_view v = g.view();
  return !g.acs && (v == " " || v == "\u00A0");
}

std::size_t Digits(int n) {
  return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : std::to_string(n).size();
}

std::string Csi(int n, char final, bool omitOne = true) {
  std::string s = "\x1b[";
  if (!(omitOne && n == 1)) AppendNumber(s, n);
  s += final;
  return s;
}

// One frame's writing: the wanted cells, the terminal's state, the bytes so far.
class Painter {
 public:
  Painter(const ScreenView& want, const Caps& caps, Shown& shown, std::string& out)
      : want_(want),
        caps_(caps),
        shown_(shown),
        out_(out),
        offCol_(OffsetCol(caps.cols)),
        offRow_(OffsetRow(caps.rows)) {}

  Cell Wanted(int col, int row) const {
    int i = (row * kCols + col) * 2;
    Cell w = CellOf(want_.cells[i], want_.cells[i + 1]);
    // The text-mode pointer: the cell under it with its colours swapped.
    if (want_.mouseShown && want_.mouseCol == col && want_.mouseRow == row) std::swap(w.fg, w.bg);
    return w;
  }
  Cell& ShownAt(int col, int row) { return shown_.cells[row * kCols + col]; }

  // Looks the same: the same glyph and colours, or a blank on the same background.
  bool Same(const Cell& a, const Cell& b) const {
    if (a == b) return true;  // most cells asked about: those a frame leaves as they were
    const Glyph &ga = caps_.glyphs[a.ch], &gb = caps_.glyphs[b.ch];
    if (ga.acs != gb.acs || ga.view() != gb.view()) return false;
    Look la = Look_(a), lb = Look_(b);
    if (la == lb) return true;
    if (!Blank(ga) || la.reverse || lb.reverse || la.underline || lb.underline) return false;
    return la.bg == lb.bg && la.blink == lb.blink;
  }
  bool Changed(int col, int row) const {
    return !Same(shown_.cells[row * kCols + col], Wanted(col, row));
  }

  void Frame() {
    std::array<bool, kRows> dirty = DirtyRows();
    for (int row = 0; row < kRows; ++row)
      if (dirty[row])
        for (int col = 0; col < kCols;)
          col += New(col, row) && Changed(col, row) ? Write(col, row) : 1;
    SetAcs(false);
    std::memcpy(shown_.want.data(), want_.cells, shown_.want.size());
    shown_.wantKnown = true;
    shown_.wantMouseShown = want_.mouseShown;
    shown_.wantMouseCol = want_.mouseCol;
    shown_.wantMouseRow = want_.mouseRow;
  }

  // A cell whose bytes and pointer are those of the last frame still looks as it did.
  bool New(int col, int row) const {
    if (!shown_.wantKnown) return true;
    int i = (row * kCols + col) * 2;
    if (want_.cells[i] != shown_.want[i] || want_.cells[i + 1] != shown_.want[i + 1]) return true;
    auto pointer = [&](bool on, int c, int r) { return on && c == col && r == row; };
    return pointer(want_.mouseShown, want_.mouseCol, want_.mouseRow) !=
           pointer(shown_.wantMouseShown, shown_.wantMouseCol, shown_.wantMouseRow);
  }

  // Rows whose wanted bytes differ from the last frame's, and the rows the pointer left or
  // entered; every row when the last frame is unknown.
  std::array<bool, kRows> DirtyRows() const {
    std::array<bool, kRows> dirty;
    if (!shown_.wantKnown) {
      dirty.fill(true);
      return dirty;
    }
    constexpr std::size_t kRowBytes = kCols * 2;
    for (int row = 0; row < kRows; ++row)
      dirty[row] = std::memcmp(want_.cells + row * kRowBytes, shown_.want.data() + row * kRowBytes,
                               kRowBytes) != 0;
    bool moved = want_.mouseShown != shown_.wantMouseShown ||
                 want_.mouseCol != shown_.wantMouseCol || want_.mouseRow != shown_.wantMouseRow;
    if (moved) {
      auto mark = [&](int row) {
        if (row >= 0 && row < kRows) dirty[row] = true;
      };
      if (shown_.wantMouseShown) mark(shown_.wantMouseRow);
      if (want_.mouseShown) mark(want_.mouseRow);
    }
    return dirty;
  }

  // Writes the cell and as many equal neighbours as one repeat can carry; the cells written.
  int Write(int col, int row) {
    Cell w = Wanted(col, row);
    const Glyph& g = caps_.glyphs[w.ch];
    Goto(offCol_ + col, offRow_ + row);
    SetPen(w);
    SetAcs(g.acs);
    out_ += g.view();
    ShownAt(col, row) = w;
    int n = 1;
    if (caps_.rep && !g.acs) {
      Look lw = Look_(w);
      int last = col, end = col + 1;
      for (; end < kCols; ++end) {
        Cell x = Wanted(end, row);
        if (x.ch != w.ch || !(Look_(x) == lw)) break;
        if (Changed(end, row)) last = end;
      }
      int more = last - col;
      if (more > 0 && 3 + Digits(more) < static_cast<std::size_t>(more) * g.len) {
        out_ += Csi(more, 'b', false);
        for (int c = col + 1; c <= last; ++c) ShownAt(c, row) = Wanted(c, row);
        n += more;
      }
    }
    Advance(n);
    return n;
  }

  // Moves the cursor by the shortest way there.
  void Goto(int tc, int tr) {
    int cc = shown_.curCol, cr = shown_.curRow;
    if (cc == tc && cr == tr) return;
    Path best{Absolute(tc, tr)};
    if (cr >= 0) {
      std::string vertical;
      if (tr > cr) {
        vertical = tr - cr <= 3 ? std::string(tr - cr, '\n') : Csi(tr - cr, 'B');
        if (caps_.hpaVpa) Shorter(vertical, Csi(tr + 1, 'd'));
      } else if (tr < cr) {
        vertical = Csi(cr - tr, 'A');
        if (caps_.hpaVpa) Shorter(vertical, Csi(tr + 1, 'd'));
      }
      if (cc >= 0) Shorter(best, Across(vertical, cc, tc, tr));
      Shorter(best, Across("\r" + vertical, 0, tc, tr));
    }
    out_ += best.bytes;
    // Rewritten cells now hold the current colours.
    for (int tcol = best.rewriteFrom; best.rewriteFrom >= 0 && tcol < tc; ++tcol) {
      int col = tcol - offCol_, row = tr - offRow_;
      ShownAt(col, row) = Cell{Wanted(col, row).ch, shown_.pen.fg, shown_.pen.bg, shown_.pen.blink};
    }
    shown_.curCol = tc;
    shown_.curRow = tr;
  }

  void SetPen(const Cell& w) {
    Cell pen{0, w.fg, w.bg, w.blink};
    Look to = Look_(pen);
    if (shown_.penKnown && Look_(shown_.pen) == to) {
      shown_.pen = pen;
      return;
    }
    std::string s = ResetSgr(to);
    if (shown_.penKnown) {
      std::string d = DiffSgr(Look_(shown_.pen), to, caps_.sgrOff);
      if (!d.empty()) Shorter(s, d);
    }
    out_ += s;
    shown_.pen = pen;
    shown_.penKnown = true;
  }

  void SetAcs(bool on) {
    if (acs_ == on) return;
    out_ += on ? caps_.enterAcs : caps_.exitAcs;
    acs_ = on;
  }

 private:
  // Worked out once per colour pair and frame: a frame asks for the same few many times.
  Look Look_(const Cell& c) const {
    if (c.fg == kDefaultColour) return Look{};
    unsigned key = (c.fg & 15u) | (c.bg & 15u) << 4 | (c.blink ? 1u : 0u) << 8;
    if (!known_[key]) {
      looks_[key] = LookOf(c, caps_.colour, &caps_);
      known_[key] = true;
    }
    return looks_[key];
  }

  struct Path {
    std::string bytes;
    int rewriteFrom = -1;  // the path writes the cells from this terminal column on
  };

  static void Shorter(std::string& best, std::string other) {
    if (other.size() < best.size()) best = std::move(other);
  }
  static void Shorter(Path& best, Path other) {
    if (other.bytes.size() < best.bytes.size()) best = std::move(other);
  }

  static std::string Absolute(int tc, int tr) {
    std::string s = "\x1b[";
    if (tr > 0 || tc > 0) AppendNumber(s, tr + 1);
    if (tc > 0) {
      s += ';';
      AppendNumber(s, tc + 1);
    }
    return s + 'H';
  }

  // After `before`, along row tr from column from to column to. Rewriting the cells between is
  // a way too, when they look the same written in the current colours.
  Path Across(const std::string& before, int from, int to, int tr) const {
    Path p{before};
    if (from == to) return p;
    std::string step;
    if (to > from)
      step = Csi(to - from, 'C');
    else
      step = from - to <= 3 ? std::string(from - to, '\b') : Csi(from - to, 'D');
    if (caps_.hpaVpa) Shorter(step, Csi(to + 1, 'G'));
    if (to > from) {
      std::string again = Rewrite(from, to, tr, step.size());
      if (!again.empty()) {
        p.bytes += again;
        p.rewriteFrom = from;
        return p;
      }
    }
    p.bytes += step;
    return p;
  }

  // The glyphs of terminal columns from..to-1 of row tr when shorter than limit and the cells
  // would look unchanged; "" otherwise.
  std::string Rewrite(int from, int to, int tr, std::size_t limit) const {
    int row = tr - offRow_;
    if (!shown_.penKnown || row < 0 || row >= kRows || from < offCol_ || to > offCol_ + kCols)
      return {};
    std::string s;
    for (int tc = from; tc < to; ++tc) {
      int col = tc - offCol_;
      Cell w = Wanted(col, row);
      const Glyph& g = caps_.glyphs[w.ch];
      Cell written{w.ch, shown_.pen.fg, shown_.pen.bg, shown_.pen.blink};
      if (g.acs != acs_ || !Same(shown_.cells[row * kCols + col], w) || !Same(written, w))
        return {};
      s += g.view();
      if (s.size() >= limit) return {};
    }
    return s;
  }

  void Advance(int n) {
    // At the right margin the column is the terminal's business; the row stays.
    shown_.curCol = shown_.curCol + n >= caps_.cols ? -1 : shown_.curCol + n;
  }

  const ScreenView& want_;
  const Caps& caps_;
  Shown& shown_;
  std::string& out_;
  int offCol_, offRow_;
  bool acs_ = false;
  mutable std::array<Look, 512> looks_;
  mutable std::bitset<512> known_;
};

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

std::string ColourSequence(const Cell& c, ColourMode mode) { return ResetSgr(LookOf(c, mode)); }

RgbPair ContrastColours(const Cell& c) {
  const int bg = c.bg & 15, fg = c.fg & 15;
  // Green, cyan, brown, light grey and every bright background read as light.
  if (LightBackground(bg & 7) || bg >= 8) return {kBlackRgb, kWhiteRgb};
  switch (fg) {
    case 6:
    case 14:
      return {kYellowRgb, kBlackRgb};  // brown and yellow text
    case 2:
    case 3:
    case 10:
    case 11:
      return {kCyanRgb, kBlackRgb};  // green and cyan text
    default:
      return {kWhiteRgb, kBlackRgb};
  }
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
    out += "\x1b[0m\x1b[H\x1b[2J";
    // A cleared terminal: blanks in its default colours.
    for (Cell& c : shown.cells) c = Cell{' ', kDefaultColour, kDefaultColour, 0};
    shown.pen = Cell{0, kDefaultColour, kDefaultColour, 0};
    shown.penKnown = true;
    shown.curCol = shown.curRow = 0;
    if (std::any_of(caps.glyphs.begin(), caps.glyphs.end(), [](const Glyph& g) { return g.acs; }))
      out += caps.enableAcs;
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

  Painter paint(want, caps, shown, out);
  paint.Frame();

  bool visible = !(want.cursorStart & 0x20) && want.cursorCol >= 0 && want.cursorCol < kCols &&
                 want.cursorRow >= 0 && want.cursorRow < kRows;
  if (visible) {
    paint.Goto(OffsetCol(caps.cols) + want.cursorCol, OffsetRow(caps.rows) + want.cursorRow);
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
