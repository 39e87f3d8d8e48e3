#include "platform/terminal/render.hpp"

#include <gtest/gtest.h>

#include <random>

#include "platform/cp866.hpp"
#include "platform/terminal/caps.hpp"
#include "tests/terminal/mini_vt.hpp"

namespace {

using plat::ScreenView;
using namespace plat::term;

constexpr int kAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// The VGA colours' nearest entries among the fixed part (16..255) of the 256-colour palette.
constexpr int kNearest256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                 240, 63, 83, 87, 203, 207, 227, 231};
constexpr int kVgaRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                             0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                             0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

struct Screen {
  uint8_t cells[4000] = {};
  ScreenView view;
  Screen() {
    for (int i = 0; i < 2000; ++i) {
      cells[i * 2] = ' ';
      cells[i * 2 + 1] = 0x07;
    }
    view.cells = cells;
    view.cursorStart = 0x20;  // hidden unless a test shows it
  }
  void Set(int col, int row, uint8_t ch, uint8_t attr) {
    cells[(row * 80 + col) * 2] = ch;
    cells[(row * 80 + col) * 2 + 1] = attr;
  }
};

Caps MakeCaps(ColourMode mode, int cols = 80, int rows = 25) {
  Caps c;
  c.colour = mode;
  c.cols = cols;
  c.rows = rows;
  return c;
}

vt::Cell Expected(uint8_t ch, uint8_t attr, ColourMode mode, bool swapped = false) {
  int fg = attr & 15, bg = (attr >> 4) & 7;
  if (swapped) std::swap(fg, bg);
  vt::Cell e;
  e.ch = cp866::kToUnicode[ch];
  e.blink = attr & 0x80;
  switch (mode) {
    case ColourMode::Ansi8:
      e.fg = kAnsi[fg] & 7;
      e.bold = kAnsi[fg] >= 8;
      e.bg = kAnsi[bg] & 7;
      break;
    case ColourMode::Ansi16:
      e.fg = kAnsi[fg];
      e.bg = kAnsi[bg];
      break;
    case ColourMode::Palette256:
      e.fg = 1000 + kNearest256[fg];
      e.bg = 1000 + kNearest256[bg];
      break;
    case ColourMode::Direct:
      e.fg = 0x1000000 + kVgaRgb[fg];
      e.bg = 0x1000000 + kVgaRgb[bg];
      break;
    case ColourMode::Mono:
      break;
  }
  return e;
}

std::string Describe(const vt::Cell& c) {
  return "ch " + std::to_string(c.ch) + " fg " + std::to_string(c.fg) + " bg " +
         std::to_string(c.bg) + (c.bold ? " bold" : "") + (c.blink ? " blink" : "");
}

// Every cell of the terminal's 80x25 area shows what the program's screen holds.
void ExpectShows(vt::Term& t, const Screen& s, ColourMode mode, int offCol = 0, int offRow = 0) {
  ASSERT_TRUE(t.errors.empty()) << t.errors.front();
  int bad = 0;
  for (int r = 0; r < 25 && bad < 5; ++r)
    for (int c = 0; c < 80 && bad < 5; ++c) {
      uint8_t ch = s.cells[(r * 80 + c) * 2], attr = s.cells[(r * 80 + c) * 2 + 1];
      bool swapped = s.view.mouseShown && s.view.mouseCol == c && s.view.mouseRow == r;
      vt::Cell want = Expected(ch, attr, mode, swapped);
      const vt::Cell& got = t.At(offCol + c, offRow + r);
      if (got.ch != want.ch || got.fg != want.fg || got.bg != want.bg || got.bold != want.bold ||
          got.blink != want.blink) {
        ++bad;
        ADD_FAILURE() << "cell " << c << "," << r << ": want " << Describe(want) << ", got "
                      << Describe(got);
      }
    }
  bool visible = !(s.view.cursorStart & 0x20);
  EXPECT_EQ(t.cursorVisible, visible);
  if (visible) {
    EXPECT_EQ(t.col, offCol + s.view.cursorCol);
    EXPECT_EQ(t.row, offRow + s.view.cursorRow);
  }
}

TEST(Render, NoChangeSendsNothing) {
  Screen s;
  s.Set(3, 4, 'A', 0x1E);
  s.view.cursorStart = 6;
  s.view.cursorEnd = 7;
  s.view.cursorCol = 10;
  s.view.cursorRow = 12;
  Caps caps = MakeCaps(ColourMode::Ansi16);
  Shown shown;
  EXPECT_FALSE(Render(s.view, caps, shown).empty());
  EXPECT_EQ(Render(s.view, caps, shown), "");
  EXPECT_EQ(Render(s.view, caps, shown), "");
}

TEST(Render, OneChangedCellIsOneMoveOneColourOneCharacter) {
  Screen s;
  s.view.cursorStart = 6;
  s.view.cursorCol = 0;
  s.view.cursorRow = 0;
  Caps caps = MakeCaps(ColourMode::Ansi16);
  Shown shown;
  Render(s.view, caps, shown);
  s.Set(10, 5, 'Z', 0x4E);  // yellow on red
  EXPECT_EQ(Render(s.view, caps, shown), "\x1b[6;11H\x1b[93;41mZ\x1b[H");
  // A run of neighbours with the same colours: still one move and one colour change.
  s.Set(20, 7, 'a', 0x1F);
  s.Set(21, 7, 'b', 0x1F);
  s.Set(22, 7, 'c', 0x1F);
  EXPECT_EQ(Render(s.view, caps, shown), "\x1b[8;21H\x1b[97;44mabc\x1b[H");
}

TEST(Render, PcColoursInEachColourMode) {
  struct Case {
    ColourMode mode;
    uint8_t attr;
    const char* sgr;
  } cases[] = {
      {ColourMode::Ansi16, 0x17, "\x1b[0;37;44m"},    // light grey on blue
      {ColourMode::Ansi16, 0x46, "\x1b[0;33;41m"},    // brown on red
      {ColourMode::Ansi16, 0x3E, "\x1b[0;93;46m"},    // yellow on cyan
      {ColourMode::Ansi16, 0x29, "\x1b[0;94;42m"},    // light blue on green
      {ColourMode::Ansi16, 0x5C, "\x1b[0;91;45m"},    // light red on magenta
      {ColourMode::Ansi16, 0x8B, "\x1b[0;96;40;5m"},  // light cyan blinking
      {ColourMode::Ansi8, 0x2E, "\x1b[0;1;33;42m"},   // bright foreground as bold
      {ColourMode::Ansi8, 0x71, "\x1b[0;34;47m"},
      {ColourMode::Palette256, 0x16, "\x1b[0;38;5;130;48;5;19m"},
      {ColourMode::Palette256, 0x78, "\x1b[0;38;5;240;48;5;248m"},
      {ColourMode::Direct, 0x16, "\x1b[0;38;2;170;85;0;48;2;0;0;170m"},
      {ColourMode::Direct, 0x0F, "\x1b[0;38;2;255;255;255;48;2;0;0;0m"},
  };
  for (const Case& c : cases) {
    Cell cell{'x', static_cast<uint8_t>(c.attr & 15), static_cast<uint8_t>((c.attr >> 4) & 7),
              static_cast<uint8_t>(c.attr >> 7)};
    EXPECT_EQ(ColourSequence(cell, c.mode), c.sgr) << "attribute " << int(c.attr);
  }
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(Palette256(pc), kNearest256[pc]) << "colour " << pc;
}

TEST(Render, PcGlyphsAsUnicode) {
  struct Case {
    uint8_t code;
    const char* utf8;
  } cases[] = {{0x10, "►"}, {0x11, "◄"}, {0x18, "↑"}, {0x19, "↓"}, {0x00, " "},
               {0x07, "•"}, {0x1A, "→"}, {0x7F, "⌂"}, {0xB0, "░"}, {0xFE, "■"},
               {0xF9, "∙"}, {0xC9, "╔"}, {0xCD, "═"}, {0xBA, "║"}, {0xC4, "─"},
               {0x8C, "М"}, {0xAC, "м"}, {0xF0, "Ё"}, {0xF1, "ё"}, {0xFF, "\u00A0"}};
  for (const Case& c : cases) {
    Screen s;
    s.Set(0, 0, c.code, 0x07);
    Caps caps = MakeCaps(ColourMode::Ansi16);
    Shown shown;
    Render(s.view, caps, shown);
    s.Set(0, 0, c.code, 0x70);
    std::string out = Render(s.view, caps, shown);
    EXPECT_EQ(out, std::string("\x1b[H\x1b[30;47m") + c.utf8) << "code " << int(c.code);
  }
}

// The bytes a renderer sends are escape sequences, cursor motions (CR, LF, BS) and characters,
// never a program byte acting as a control code.
void ExpectNoRawControls(const std::string& out, bool utf8) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      ASSERT_LT(i + 1, out.size());
      ASSERT_TRUE(out[i + 1] == '[' || out[i + 1] == '(') << "at " << i;
      continue;
    }
    bool motion = b == '\r' || b == '\n' || b == '\b';
    ASSERT_FALSE((b < 0x20 && !motion) || b == 0x7F) << "control byte " << int(b) << " at " << i;
    if (!utf8) {
      ASSERT_FALSE(b >= 0x80 && b < 0xA0) << "C1 byte at " << i;
    }
  }
}

TEST(Render, ProgramBytesNeverReachTheTerminalAsControls) {
  Screen s;
  for (int i = 0; i < 2000; ++i) s.Set(i % 80, i / 80, static_cast<uint8_t>(i), 0x1F);
  for (bool utf8 : {true, false}) {
    Caps caps = MakeCaps(ColourMode::Ansi16);
    if (!utf8)
      caps.glyphs = LegacyGlyphs("``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~",
                                 CharsetEncoder("KOI8-R"));
    Shown shown;
    std::string out = Render(s.view, caps, shown);
    ExpectNoRawControls(out, utf8);
    vt::Term t(80, 25);
    t.utf8 = utf8;
    t.Feed(out);
    EXPECT_TRUE(t.errors.empty()) << t.errors.front();
  }
}

TEST(Render, ScreenMirroredThroughRandomChanges) {
  for (ColourMode mode :
       {ColourMode::Ansi8, ColourMode::Ansi16, ColourMode::Palette256, ColourMode::Direct}) {
    for (auto [cols, rows] : {std::pair{80, 25}, std::pair{100, 40}}) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " size " << cols << "x" << rows);
      std::mt19937 rng(static_cast<unsigned>(cols) * 7 + static_cast<unsigned>(mode));
      Screen s;
      for (uint8_t& b : s.cells) b = static_cast<uint8_t>(rng());
      Caps caps = MakeCaps(mode, cols, rows);
      Shown shown;
      vt::Term t(cols, rows);
      for (int step = 0; step < 150; ++step) {
        int changes = static_cast<int>(rng() % 4);
        if (changes == 1) {  // a few scattered cells
          for (int k = rng() % 30; k > 0; --k)
            s.Set(rng() % 80, rng() % 25, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
        } else if (changes == 2) {  // a window opens: a rectangle in one colour
          int x = rng() % 70, y = rng() % 20, w = 1 + rng() % 10, h = 1 + rng() % 5;
          auto attr = static_cast<uint8_t>(rng());
          for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c) s.Set(c, r, static_cast<uint8_t>(rng()), attr);
        }
        s.view.cursorStart = static_cast<uint8_t>(rng() % 3 == 0 ? 0x20 : rng() % 8);
        s.view.cursorCol = rng() % 80;
        s.view.cursorRow = rng() % 25;
        s.view.mouseShown = rng() % 2;
        s.view.mouseCol = rng() % 80;
        s.view.mouseRow = rng() % 25;
        t.Feed(Render(s.view, caps, shown));
        ExpectShows(t, s, mode, OffsetCol(cols), OffsetRow(rows));
        if (HasFailure()) return;
        EXPECT_EQ(Render(s.view, caps, shown), "");
      }
    }
  }
}

// Looking only at the rows that changed must send exactly what comparing every cell sends.
TEST(Render, ChangedRowsOnlyGiveTheBytesOfAFullComparison) {
  for (bool rep : {false, true}) {
    SCOPED_TRACE(rep ? "with repeat" : "without repeat");
    std::mt19937 rng(rep ? 11 : 5);
    Screen s;
    for (uint8_t& b : s.cells) b = static_cast<uint8_t>(rng() % 4 ? ' ' : rng());
    Caps caps = MakeCaps(ColourMode::Ansi16);
    caps.rep = rep;
    Shown tracked, full;
    for (int step = 0; step < 400; ++step) {
      switch (rng() % 5) {
        case 0:  // one cell
          s.Set(rng() % 80, rng() % 25, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
          break;
        case 1: {  // a bar repainted in another colour along a row
          int r = rng() % 25, c = rng() % 60;
          auto attr = static_cast<uint8_t>(rng());
          for (int k = c; k < c + 20; ++k) s.Set(k, r, s.cells[(r * 80 + k) * 2], attr);
          break;
        }
        case 2:  // the pointer moves or hides
          s.view.mouseShown = rng() % 3 != 0;
          s.view.mouseCol = rng() % 80;
          s.view.mouseRow = rng() % 25;
          break;
        case 3:  // the same cells again: nothing to do
          break;
        default:  // only the cursor
          s.view.cursorCol = rng() % 80;
          s.view.cursorRow = rng() % 25;
      }
      full.wantKnown = false;
      std::string a = Render(s.view, caps, tracked), b = Render(s.view, caps, full);
      ASSERT_EQ(a, b) << "step " << step;
    }
  }
}

TEST(Render, MousePointerSwapsColoursAndFollows) {
  Screen s;
  s.Set(5, 3, 'X', 0x1F);  // white on blue
  s.Set(6, 3, 'Y', 0x1F);
  s.view.mouseShown = true;
  s.view.mouseCol = 5;
  s.view.mouseRow = 3;
  for (ColourMode mode : {ColourMode::Ansi16, ColourMode::Ansi8}) {
    Caps caps = MakeCaps(mode);
    Shown shown;
    vt::Term t(80, 25);
    t.Feed(Render(s.view, caps, shown));
    // A light background where the terminal has one; the nearest dark one where it has not.
    EXPECT_EQ(t.At(5, 3).bg, mode == ColourMode::Ansi16 ? 15 : 7);
    EXPECT_EQ(t.At(5, 3).fg, 4);
    ExpectShows(t, s, mode);
    s.view.mouseCol = 6;
    t.moves = 0;
    t.Feed(Render(s.view, caps, shown));
    ExpectShows(t, s, mode);
    EXPECT_EQ(t.moves, 1);  // the two cells that changed are neighbours
    s.view.mouseCol = 5;
  }
}

TEST(Render, CentredOnALargerTerminal) {
  Screen s;
  s.view.cursorStart = 6;
  s.view.cursorCol = 5;
  s.view.cursorRow = 0;
  Caps caps = MakeCaps(ColourMode::Ansi16, 100, 40);
  Shown shown;
  Render(s.view, caps, shown);
  s.Set(0, 0, 'Q', 0x70);
  // From the cursor at (15,7): five left, the cell, four right.
  EXPECT_EQ(Render(s.view, caps, shown), "\x1b[5D\x1b[30;47mQ\x1b[4C");
  EXPECT_EQ(OffsetCol(101), 10);
  EXPECT_EQ(OffsetRow(26), 0);
}

TEST(Render, TooSmallAsksToEnlargeThenRedrawsAll) {
  Screen s;
  s.Set(0, 0, 0xC9, 0x1F);
  s.view.cursorStart = 6;
  Shown shown;
  Caps small = MakeCaps(ColourMode::Ansi16, 70, 20);
  vt::Term t(70, 20);
  t.Feed(Render(s.view, small, shown));
  ASSERT_TRUE(t.errors.empty()) << t.errors.front();
  std::string row;
  for (int c = 0; c < 70; ++c) cp866::AppendUtf8(row, t.At(c, 0).ch);
  EXPECT_NE(row.find("80x25"), std::string::npos) << row;
  EXPECT_EQ(row.find("╔"), std::string::npos);
  EXPECT_FALSE(t.cursorVisible);
  s.Set(1, 1, 'x', 0x07);
  EXPECT_EQ(Render(s.view, small, shown), "");  // nothing of the screen while it cannot fit

  Caps big = MakeCaps(ColourMode::Ansi16);
  vt::Term t2(80, 25);
  std::string out = Render(s.view, big, shown);
  t2.Feed(out);
  EXPECT_EQ(t2.clears, 1);
  ExpectShows(t2, s, ColourMode::Ansi16);
}

TEST(Render, ResizeRedrawsEverythingOnce) {
  Screen s;
  for (int i = 0; i < 2000; ++i) s.Set(i % 80, i / 80, static_cast<uint8_t>('a' + i % 26), 0x1E);
  Shown shown;
  Caps a = MakeCaps(ColourMode::Ansi16, 100, 30);
  Render(s.view, a, shown);
  Caps b = MakeCaps(ColourMode::Ansi16, 90, 26);
  vt::Term t(90, 26);
  t.Feed(Render(s.view, b, shown));
  EXPECT_EQ(t.clears, 1);
  ExpectShows(t, s, ColourMode::Ansi16, 5, 0);
  EXPECT_EQ(Render(s.view, b, shown), "");
}

TEST(Render, CursorFollowsTheBiosShape) {
  struct Case {
    uint8_t start, end;
    bool visible;
    const char* shape;                     // the DECSCUSR sent, "" for none
  } cases[] = {{6, 7, true, "\x1b[3 q"},   // the default: underline
               {7, 10, true, "\x1b[3 q"},  // the editor's insert shape
               {0, 18, true, "\x1b[1 q"},  // overwrite: block
               {0x20, 0, false, ""},       // start bit 5 hides it
               {0x26, 7, false, ""}};
  for (const Case& c : cases) {
    Screen s;
    s.view.cursorStart = c.start;
    s.view.cursorEnd = c.end;
    s.view.cursorCol = 7;
    s.view.cursorRow = 2;
    Caps caps = MakeCaps(ColourMode::Ansi16);
    caps.cursorStyle = CursorStyle::Decscusr;
    Shown shown;
    std::string out = Render(s.view, caps, shown);
    vt::Term t(80, 25);
    t.Feed(out);
    EXPECT_EQ(t.cursorVisible, c.visible) << int(c.start);
    EXPECT_EQ(out.find(" q") != std::string::npos, *c.shape != 0) << int(c.start);
    if (*c.shape) {
      EXPECT_NE(out.find(c.shape), std::string::npos) << int(c.start);
      EXPECT_EQ(t.col, 7);
      EXPECT_EQ(t.row, 2);
    }
    // Unchanged: nothing again. Changed shape: only the shape.
    EXPECT_EQ(Render(s.view, caps, shown), "");
  }
  Screen s;
  s.view.cursorStart = 6;
  Caps caps = MakeCaps(ColourMode::Ansi16);
  caps.cursorStyle = CursorStyle::Decscusr;
  Shown shown;
  Render(s.view, caps, shown);
  s.view.cursorStart = 0;
  s.view.cursorEnd = 18;
  EXPECT_EQ(Render(s.view, caps, shown), "\x1b[1 q");
  caps.cursorStyle = CursorStyle::None;
  Shown plain;
  EXPECT_EQ(Render(s.view, caps, plain).find(" q"), std::string::npos);
}

TEST(Render, LegacyCharsetFramesThroughLineDrawing) {
  const std::string acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  GlyphTable koi = LegacyGlyphs(acsc, CharsetEncoder("KOI8-R"));
  struct Case {
    uint8_t code;
    std::string bytes;
    bool acs;
  } cases[] = {
      {0xC9, "l", true},
      {0xCD, "q", true},
      {0xBA, "x", true},
      {0xDA, "l", true},
      {0xB0, "a", true},
      {0xDB, "#", false},  // no block in this set   {0xF9, "~", true},    //
                           // ∙ is C1 in KOI8-R
      {0xF8, "f", true},
      {0x80, "\xE1", false},  // А
      {0xAE, "\xCF", false},
      {0xF1, "\xA3", false},  // о, ё
      {0x10, ">", false},
      {0x41, "A", false},
      {0x00, " ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(koi[c.code].view()), c.bytes) << "code " << int(c.code);
    EXPECT_EQ(koi[c.code].acs, c.acs) << "code " << int(c.code);
  }
  // No line-drawing set and no Cyrillic: ASCII stand-ins, never nothing.
  GlyphTable ascii = LegacyGlyphs("", CharsetEncoder("ANSI_X3.4-1968"));
  EXPECT_EQ(std::string(ascii[0xC9].view()), "+");
  EXPECT_EQ(std::string(ascii[0xCD].view()), "-");
  EXPECT_EQ(std::string(ascii[0xB3].view()), "|");
  EXPECT_EQ(std::string(ascii[0x80].view()), "?");
  for (const Glyph& g : ascii) EXPECT_FALSE(g.acs);

  // Rendered: the line-drawing characters are wrapped in the switch to and from the set.
  Screen s;
  s.Set(0, 0, 0xC9, 0x07);
  s.Set(1, 0, 0xCD, 0x07);
  s.Set(2, 0, 0x80, 0x07);
  Caps caps = MakeCaps(ColourMode::Ansi16);
  caps.glyphs = koi;
  caps.enterAcs = "\x0E";
  caps.exitAcs = "\x0F";
  Shown shown;
  std::string out = Render(s.view, caps, shown);
  EXPECT_NE(out.find("\x0Elq\x0F\xE1"), std::string::npos);
}

}  // namespace
