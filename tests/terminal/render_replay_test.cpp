// The renderer's output replayed into libvterm: after every frame each cell shows what the
// program wants, in every colour mode, with and without the repeat sequence.
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <random>

#include "platform/cp866.hpp"
#include "platform/terminal/caps.hpp"
#include "platform/terminal/render.hpp"

namespace {

using namespace plat::term;

constexpr int kAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

struct Screen {
  uint8_t cells[4000] = {};
  plat::ScreenView view;
  explicit Screen(uint8_t attr = 0x07) {
    Fill(0, 0, 80 * 25, ' ', attr);
    view.cells = cells;
    view.cursorStart = 0x20;
  }
  void Set(int col, int row, uint8_t ch, uint8_t attr) {
    cells[(row * 80 + col) * 2] = ch;
    cells[(row * 80 + col) * 2 + 1] = attr;
  }
  void Fill(int col, int row, int n, uint8_t ch, uint8_t attr) {
    for (int i = row * 80 + col; i < row * 80 + col + n; ++i) Set(i % 80, i / 80, ch, attr);
  }
  void Text(int col, int row, const char* ascii, uint8_t attr) {
    for (; *ascii; ++ascii) Set(col++, row, static_cast<uint8_t>(*ascii), attr);
  }
};

struct VTermFree {
  void operator()(VTerm* v) const { vterm_free(v); }
};

// A terminal of the caps' size; Check compares every cell with the screen.
class Replay {
 public:
  Replay(const Caps& caps) : caps_(caps), vt_(vterm_new(caps.rows, caps.cols)) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
  }
  std::string Frame(const Screen& s) {
    std::string out = Render(s.view, caps_, shown_);
    vterm_input_write(vt_.get(), out.data(), out.size());
    vterm_screen_flush_damage(screen_);
    bytes_ += out.size();
    return out;
  }
  // "" when the terminal shows the screen; else the first cells that differ.
  std::string Check(const Screen& s) const {
    std::string bad;
    int n = 0;
    int offCol = OffsetCol(caps_.cols), offRow = OffsetRow(caps_.rows);
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) {
        uint8_t ch = s.cells[(r * 80 + c) * 2], attr = s.cells[(r * 80 + c) * 2 + 1];
        VTermScreenCell got{};
        vterm_screen_get_cell(screen_, VTermPos{offRow + r, offCol + c}, &got);
        std::string why = Differs(ch, attr, got);
        if (!why.empty() && n++ < 4)
          bad += "cell " + std::to_string(c) + "," + std::to_string(r) + ": " + why + "\n";
      }
    return bad;
  }
  std::size_t Bytes() const { return bytes_; }

 private:
  // The colour libvterm holds for a PC colour in this mode.
  bool Colour(const VTermColor& got, int pc, bool fg) const {
    switch (caps_.colour) {
      case ColourMode::Mono:
        return fg ? VTERM_COLOR_IS_DEFAULT_FG(&got) : VTERM_COLOR_IS_DEFAULT_BG(&got);
      case ColourMode::Ansi8:
        return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == (kAnsi[pc] & 7);
      case ColourMode::Ansi16:
        return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == kAnsi[pc];
      case ColourMode::Palette256:
        return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == Palette256(pc);
      case ColourMode::Direct:
        break;
    }
    return false;
  }

  std::string Differs(uint8_t ch, uint8_t attr, const VTermScreenCell& got) const {
    char32_t want = cp866::kToUnicode[ch];
    char32_t have = got.chars[0] ? got.chars[0] : U' ';
    if (have != want) return "character " + std::to_string(have) + " for " + std::to_string(want);
    int fg = attr & 15, bg = (attr >> 4) & 7;
    bool mono = caps_.colour == ColourMode::Mono;
    bool light = bg == 2 || bg == 3 || bg == 6 || bg == 7;
    bool reverse = mono && light;
    if (bool(got.attrs.reverse) != reverse) return "reverse video";
    if (!Colour(got.bg, bg, false)) return "background";
    bool blank = want == U' ' || want == 0xA0;
    // A foreground on a blank is seen only in reverse video.
    if (blank && !reverse) return {};
    if (!Colour(got.fg, fg, true)) return "foreground";
    bool bold = (mono || caps_.colour == ColourMode::Ansi8) && (mono ? fg >= 8 : kAnsi[fg] >= 8);
    if (bool(got.attrs.bold) != bold) return "bold";
    if (bool(got.attrs.blink) != bool(attr & 0x80)) return "blink";
    return {};
  }

  Caps caps_;
  std::unique_ptr<VTerm, VTermFree> vt_;
  VTermScreen* screen_ = nullptr;
  Shown shown_;
  std::size_t bytes_ = 0;
};

Caps MakeCaps(ColourMode mode, bool rep, int cols = 80, int rows = 25) {
  Caps c;
  c.colour = mode;
  c.rep = rep;
  c.cols = cols;
  c.rows = rows;
  return c;
}

constexpr ColourMode kModes[] = {ColourMode::Mono, ColourMode::Ansi8, ColourMode::Ansi16,
                                 ColourMode::Palette256};

// A step changes the screen; the frame after it may send at most `most` bytes (-1: any).
struct Step {
  const char* what;
  void (*change)(Screen&);
  int most;
};

struct Transition {
  const char* name;
  uint8_t start;
  std::vector<Step> steps;
};

const Transition kTransitions[] = {
    {"a foreground change on blanks, then glyphs drawn there",
     0x1E,
     {{"yellow blanks turn white", [](Screen& s) { s.Fill(0, 3, 80 * 5, ' ', 0x1F); }, 0},
      {"text on the blanks",
       [](Screen& s) {
         s.Text(10, 4, "Hello", 0x1F);
         s.Text(10, 5, "X", 0x1F);
       },
       -1}}},
    {"NUL, space and no-break space are each their own glyph",
     0x17,
     {{"NUL cells", [](Screen& s) { s.Fill(0, 0, 40, 0x00, 0x1A); }, -1},
      {"no-break spaces", [](Screen& s) { s.Fill(20, 0, 40, 0xFF, 0x1A); }, -1},
      {"spaces", [](Screen& s) { s.Fill(0, 0, 60, ' ', 0x1C); }, -1}}},
    {"a background change on blanks is drawn",
     0x1F,
     {{"blue blanks turn cyan", [](Screen& s) { s.Fill(20, 10, 43, ' ', 0x3F); }, -1},
      {"and back, with the foreground changed as well",
       [](Screen& s) { s.Fill(20, 10, 43, ' ', 0x1E); }, -1},
      {"a glyph in the middle", [](Screen& s) { s.Set(40, 10, 'Q', 0x1E); }, -1}}},
    {"a menu bar moves down and up",
     0x1F,
     {{"bar on the first item", [](Screen& s) { s.Text(18, 10, "   First item      ", 0x3F); }, -1},
      {"bar on the second",
       [](Screen& s) {
         s.Text(18, 10, "   First item      ", 0x1F);
         s.Text(18, 11, "   Second item     ", 0x3F);
       },
       -1},
      {"bar back",
       [](Screen& s) {
         s.Text(18, 10, "   First item      ", 0x3F);
         s.Text(18, 11, "   Second item     ", 0x1F);
       },
       -1}}},
    {"long runs of one glyph, broken and mended",
     0x07,
     {{"shaded fill", [](Screen& s) { s.Fill(0, 0, 80 * 24, 0xB0, 0x0F); }, -1},
      {"a window over it",
       [](Screen& s) {
         for (int r = 5; r < 12; ++r) s.Fill(10, r, 60, r == 5 ? 0xCD : ' ', 0x1F);
       },
       -1},
      {"the window gone", [](Screen& s) { s.Fill(0, 0, 80 * 24, 0xB0, 0x0F); }, -1},
      {"a frame line to the last column", [](Screen& s) { s.Fill(0, 24, 80, 0xC4, 0x4E); }, -1}}},
    {"scattered cells, moves in every direction",
     0x07,
     {{"a few cells",
       [](Screen& s) {
         s.Set(70, 2, 'a', 0x07);
         s.Set(72, 2, 'b', 0x07);
         s.Set(3, 3, 'c', 0x07);
         s.Set(2, 20, 'd', 0x2E);
         s.Set(79, 20, 'e', 0x2E);
         s.Set(0, 21, 'f', 0x2E);
         s.Set(79, 24, 'g', 0x8C);
       },
       -1},
      {"the cursor shown on the bottom row",
       [](Screen& s) {
         s.view.cursorStart = 6;
         s.view.cursorCol = 5;
         s.view.cursorRow = 24;
       },
       -1},
      {"the cursor to the top", [](Screen& s) { s.view.cursorRow = 0; }, -1}}},
};

TEST(RenderReplay, TransitionsInEveryColourMode) {
  for (ColourMode mode : kModes)
    for (bool rep : {false, true})
      for (const Transition& t : kTransitions) {
        SCOPED_TRACE(testing::Message() << t.name << ", mode " << int(mode) << ", rep " << rep);
        Replay term(MakeCaps(mode, rep));
        Screen s(t.start);
        term.Frame(s);
        ASSERT_EQ(term.Check(s), "") << "first frame";
        for (const Step& step : t.steps) {
          step.change(s);
          std::string out = term.Frame(s);
          ASSERT_EQ(term.Check(s), "") << step.what;
          if (step.most >= 0) {
            EXPECT_LE(out.size(), std::size_t(step.most)) << step.what;
          }
          EXPECT_EQ(term.Frame(s), "") << step.what << ": the frame after is empty";
        }
      }
}

TEST(RenderReplay, RepeatCarriesLongRunsOnlyWhereTheTerminalHasIt) {
  Screen s;
  s.Fill(0, 0, 80 * 24, 0xB0, 0x0F);  // the menu's shaded fill: 3 bytes a cell in UTF-8
  for (bool rep : {false, true}) {
    Replay term(MakeCaps(ColourMode::Palette256, rep));
    std::string out = term.Frame(s);
    ASSERT_EQ(term.Check(s), "");
    EXPECT_EQ(out.find("\x1b[79b") != std::string::npos, rep);
    if (rep) {
      EXPECT_LT(out.size(), 24u * 16);  // a glyph, a repeat and a line change per row
    } else {
      EXPECT_GT(out.size(), 24u * 80 * 3);
    }
  }
}

TEST(RenderReplay, BlanksKeepTheirOwnColoursUntilAGlyphNeedsThem) {
  for (ColourMode mode : kModes) {
    SCOPED_TRACE(int(mode));
    Replay term(MakeCaps(mode, false));
    Screen s(0x1E);
    term.Frame(s);
    s.Fill(0, 0, 80 * 25, ' ', 0x1F);
    EXPECT_EQ(term.Frame(s), "") << "only the invisible foreground changed";
    // The cell's colours in the terminal are still the old ones, so the glyph brings its own.
    s.Set(79, 24, '*', 0x1F);
    std::string out = term.Frame(s);
    EXPECT_EQ(term.Check(s), "");
    EXPECT_LE(out.size(), 20u) << "one move, one colour, one glyph";
  }
}

TEST(RenderReplay, ColoursChangeByWhatDiffers) {
  struct Case {
    ColourMode mode;
    uint8_t from, to;
    const char* sgr;  // between the move and the glyph
  } cases[] = {
      {ColourMode::Ansi16, 0x1F, 0x1E, "\x1b[93m"},           // foreground only
      {ColourMode::Ansi16, 0x1F, 0x3F, "\x1b[46m"},           // background only
      {ColourMode::Ansi16, 0x1F, 0x4E, "\x1b[93;41m"},        // both, no reset
      {ColourMode::Ansi8, 0x1F, 0x17, "\x1b[22m"},            // bright off
      {ColourMode::Ansi8, 0x17, 0x9F, "\x1b[1;5m"},           // bright and blinking on
      {ColourMode::Palette256, 0x1F, 0x3F, "\x1b[48;5;37m"},  // one palette colour
      {ColourMode::Palette256, 0x1F, 0x27, "\x1b[38;5;248;48;5;34m"},
      {ColourMode::Mono, 0x1F, 0x3F, "\x1b[7m"},   // a bar on a light colour
      {ColourMode::Mono, 0x3F, 0x17, "\x1b[m"},    // a reset is shorter
      {ColourMode::Mono, 0x3F, 0x37, "\x1b[22m"},  // bold off, reverse stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << int(c.mode) << " " << int(c.from) << "->" << int(c.to));
    Replay term(MakeCaps(c.mode, false));
    Screen s;
    s.Set(10, 10, 'a', c.from);
    s.Set(11, 10, 'b', c.to);
    std::string out = term.Frame(s);
    ASSERT_EQ(term.Check(s), "");
    EXPECT_NE(out.find(std::string("a") + c.sgr + "b"), std::string::npos)
        << testing::PrintToString(out);
  }
  // Without the single "off" codes a reset is the way back.
  Caps vt100 = MakeCaps(ColourMode::Mono, false);
  vt100.sgrOff = false;
  Replay term(vt100);
  Screen s;
  s.Set(10, 10, 'a', 0x3F);
  s.Set(11, 10, 'b', 0x37);
  std::string out = term.Frame(s);
  ASSERT_EQ(term.Check(s), "");
  EXPECT_NE(out.find("a\x1b[0;7mb"), std::string::npos) << testing::PrintToString(out);
}

TEST(RenderReplay, CursorTakesTheShortestWay) {
  struct Case {
    int col, row;      // the changed cell; the cursor stands right of one at (10,10)
    const char* path;  // what goes before its glyph
  } cases[] = {
      {13, 10, "  "},           // two blanks already in the current colours: rewritten
      {20, 10, "\x1b[9C"},      // further along the row
      {5, 10, "\x1b[6D"},       // back along it
      {9, 10, "\b\b"},          // just behind
      {11, 11, "\n"},           // straight down
      {0, 11, "\r\n"},          // to the start of the next row
      {11, 3, "\x1b[7A"},       // up
      {60, 22, "\x1b[23;61H"},  // far
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
    Replay term(MakeCaps(ColourMode::Ansi16, false));
    Screen s(0x1F);
    term.Frame(s);
    s.Set(10, 10, 'a', 0x1F);
    term.Frame(s);
    s.Set(c.col, c.row, 'b', 0x1F);
    std::string out = term.Frame(s);
    ASSERT_EQ(term.Check(s), "");
    EXPECT_EQ(out, std::string(c.path) + "b");
  }
}

TEST(RenderReplay, RandomFramesInEveryModeAndSize) {
  for (ColourMode mode : kModes)
    for (bool rep : {false, true})
      for (auto [cols, rows] : {std::pair{80, 25}, std::pair{97, 31}}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " rep " << rep << " " << cols);
        std::mt19937 rng(static_cast<unsigned>(cols) * 31 + static_cast<unsigned>(mode) * 2 + rep);
        Replay term(MakeCaps(mode, rep, cols, rows));
        Screen s;
        for (int step = 0; step < 120; ++step) {
          switch (rng() % 4) {
            case 0:
              for (int k = rng() % 30; k > 0; --k)
                s.Set(rng() % 80, rng() % 25, static_cast<uint8_t>(rng()),
                      static_cast<uint8_t>(rng()));
              break;
            case 1: {  // a run of one glyph, often a blank, in one or two colours
              auto ch = static_cast<uint8_t>(rng() % 2 ? ' ' : rng());
              int at = rng() % 2000, n = 1 + rng() % 200;
              s.Fill(at % 80, at / 80, std::min(n, 2000 - at), ch, static_cast<uint8_t>(rng()));
              break;
            }
            case 2: {  // colours alone change over a rectangle
              int x = rng() % 70, y = rng() % 20;
              auto attr = static_cast<uint8_t>(rng());
              for (int r = y; r < y + 5; ++r)
                for (int c = x; c < x + 10; ++c) s.cells[(r * 80 + c) * 2 + 1] = attr;
              break;
            }
            default:
              break;
          }
          s.view.cursorStart = static_cast<uint8_t>(rng() % 3 == 0 ? 0x20 : 6);
          s.view.cursorCol = rng() % 80;
          s.view.cursorRow = rng() % 25;
          s.view.mouseShown = false;
          term.Frame(s);
          ASSERT_EQ(term.Check(s), "") << "step " << step;
          ASSERT_EQ(term.Frame(s), "") << "step " << step;
        }
      }
}

}  // namespace
