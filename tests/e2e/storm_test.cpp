// An input storm at the menu, in the form and on an item screen: random bytes, escape
// sequences of every kind, broken ones and mouse reports. The station must neither crash nor
// hang, must show the right screen afterwards, go back to idle, and still obey Enter and Esc.
//
// The storm is meant as noise, not as commands: it holds no Enter and no lone Esc, no F1 in
// the form, and no left button at the menu, so the screen it leaves is known. (A left button
// down chooses whatever item the pointer is on, and Up or Down takes the pointer to an item;
// a read that ends between a click's press and its release leaves the button down.)
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <random>

#include "tests/e2e/e2e_support.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

constexpr std::size_t kStormBytes = 100000;

struct StormRules {
  bool f1 = true;          // F1 may be pressed
  bool leftButton = true;  // the left button may go down
  // Ctrl-Y now and then: a full field beeps for every key typed into it, 100 ms each.
  bool clearField = false;
};

class Storm {
 public:
  Storm(uint32_t seed, StormRules rules) : rng_(seed), rules_(rules) {}

  // The storm as the pieces a terminal would write one by one (a key's sequence is never
  // split between two writes; a broken one is broken on purpose).
  std::vector<std::string> Make(std::size_t bytes) {
    std::vector<std::string> out;
    std::size_t total = 0;
    auto add = [&](std::string piece) {
      total += piece.size();
      out.push_back(std::move(piece));
    };
    while (total < bytes) {
      bool broken = Chance(8);
      add(broken ? Broken() : Token());
      // What follows a broken sequence begins with Esc, so it cannot complete it by chance.
      if (broken) add(EscapeToken());
      if (rules_.clearField && Chance(30)) add("\x19");
    }
    return out;
  }

 private:
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  char Byte(int lo, int hi) { return static_cast<char>(Int(lo, hi)); }

  std::string Token() { return Chance(35) ? RandomBytes() : Chance(15) ? Text() : EscapeToken(); }

  // Any byte but Esc and CR.
  std::string RandomBytes() {
    std::string s;
    for (int n = Int(1, 40); n > 0; --n) {
      char c;
      do c = Byte(0, 255);
      while (c == '\x1b' || c == '\r');
      s += c;
    }
    return s;
  }

  // UTF-8, good and bad: Cyrillic, other scripts, C1 controls as characters, overlong forms,
  // surrogates, stray continuation bytes.
  std::string Text() {
    static const char* pieces[] = {
        "Привет",           "ЁёЖж",        "日本語",   "😀",        "\xc2\x9b",
        "\xc2\x9d",         "\xc2\x85",    "\xc0\x80", "\xc1\xbf", "\xed\xa0\x80",
        "\xf4\x90\x80\x80", "\x80\xbf",    "\xe2\x82", "№",        "░▒▓",
        "\xef\xbb\xbf",     "\xe2\x80\xae"};
    std::string s;
    for (int n = Int(1, 4); n > 0; --n) s += pieces[Int(0, sizeof pieces / sizeof *pieces - 1)];
    return s;
  }

  std::string Params(int maxLen) {
    std::string p;
    for (int n = Int(0, maxLen); n > 0; --n) p += Chance(25) ? ';' : Byte('0', '9');
    return p;
  }

  std::string EscapeToken() {
    switch (Int(0, 8)) {
      case 0:
      case 1:
        return Csi();
      case 2:
        return Ss3();
      case 3:
        return StringSequence();
      case 4:
      case 5:
        return Mouse();
      case 6:
        return Key();
      case 7: {  // Alt with a character
        char c;
        do c = Byte(0x20, 0x7e);
        while (c == '[' || c == 'O' || c == ']' || c == 'P' || c == '_' || c == '^');
        return std::string("\x1b") + c;
      }
      default:
        return "\x1b" + Text();
    }
  }

  std::string Csi() {
    std::string s = "\x1b[";
    if (Chance(20)) s += "<=>?"[Int(0, 3)];
    s += Chance(3) ? std::string(Int(250, 400), '1') : Params(10);
    if (Chance(10)) s += Byte(0x20, 0x2f);
    if (Chance(3)) s += Params(3);  // a parameter after an intermediate
    char f;
    // 'M' and 'm' are mouse reports (made below); '[' starts the Linux console's F keys.
    do f = Byte(0x40, 0x7e);
    while (f == 'M' || f == 'm' || f == '[' || (!rules_.f1 && (f == 'P' || f == '~')));
    return s + f;
  }

  std::string Ss3() {
    std::string s = "\x1bO" + (Chance(20) ? Params(3) : std::string());
    char f;
    // Not keypad Enter, not F1 where it is barred, and no digit or ';', which would leave the
    // sequence open for the next piece to end.
    do f = Byte(0x20, 0x7e);
    while (f == 'M' || (!rules_.f1 && f == 'P') || (f >= '0' && f <= '9') || f == ';');
    return s + f;
  }

  std::string StringSequence() {
    std::string s = std::string("\x1b") + "]P_^"[Int(0, 3)];
    int n = Chance(5) ? Int(260, 700) : Int(0, 40);
    // No CR either: a sequence cut off before it (such as "Esc [ M", which takes the next
    // three bytes) leaves the string's body to be read as keys.
    for (; n > 0; --n) {
      char c;
      do c = Byte(0, 255);
      while (c == '\x1b' || c == '\x07' || c == '\r');
      s += c;
    }
    switch (Int(0, 2)) {
      case 0:
        return s + "\x07";
      case 1:
        return s + "\x1b\\";
      default:
        return s;  // ended by whatever Esc comes next
    }
  }

  // Terminal cell, 1-based, anywhere on a large terminal.
  void Cell(int& x, int& y) {
    x = Int(1, 120);
    y = Int(1, 40);
  }

  std::string Mouse() {
    int x, y;
    char buf[64];
    switch (Int(0, 5)) {
      case 0:
      case 1: {  // motion, with or without a button held
        Cell(x, y);
        std::snprintf(buf, sizeof buf, "\x1b[<%d;%d;%dM", 32 + Int(rules_.leftButton ? 0 : 1, 3), x,
                      y);
        return buf;
      }
      case 2: {  // a click: press and release at one place
        Cell(x, y);
        int b = Int(rules_.leftButton ? 0 : 1, 2) | (Chance(20) ? 4 << Int(0, 2) : 0);
        std::snprintf(buf, sizeof buf, "\x1b[<%d;%d;%dM\x1b[<%d;%d;%dm", b, x, y, b, x, y);
        return buf;
      }
      case 3: {  // the wheel; releases of buttons not pressed
        Cell(x, y);
        bool wheel = Chance(50);
        std::snprintf(buf, sizeof buf, "\x1b[<%d;%d;%d%c", wheel ? 64 + Int(0, 3) : Int(0, 3), x, y,
                      wheel && Chance(50) ? 'M' : 'm');
        return buf;
      }
      case 4: {  // the original three-byte report: motion or release only
        Cell(x, y);
        return std::string("\x1b[M") + static_cast<char>(32 + (Chance(50) ? 35 : 3)) +
               static_cast<char>(32 + std::min(x, 200)) + static_cast<char>(32 + std::min(y, 200));
      }
      default: {  // broken numbers
        const char* bad[] = {"\x1b[<;;M",      "\x1b[<0;0;0M", "\x1b[<99999999;5;5M",
                             "\x1b[<35;-1;3M", "\x1b[<35;5M",  "\x1b[<35;1;2;3;4M"};
        return bad[Int(0, 5)];
      }
    }
  }

  std::string Key() {
    static const char* keys[] = {"\x1b[A",    "\x1b[B",    "\x1b[C",    "\x1b[D",   "\x1b[H",
                                 "\x1b[F",    "\x1b[2~",   "\x1b[3~",   "\x1b[5~",  "\x1b[6~",
                                 "\x1b[1;5C", "\x1b[1;5D", "\x1b[1;2A", "\x1b[12~", "\x1b[24~",
                                 "\x1bOA",    "\x1bOB",    "\x1bOQ",    "\x1b[Z",   "\x1b[200~",
                                 "\x1b[201~", "\x1b[I",    "\x1b[O"};
    return keys[Int(0, sizeof keys / sizeof *keys - 1)];
  }

  // The start of a sequence, cut off.
  std::string Broken() {
    static const char* starts[] = {"\x1b[",        "\x1b[1;", "\x1b[<0;12", "\x1b[?10", "\x1bO",
                                   "\x1b]0;title", "\x1bP",   "\x1b[M",     "\xd0",     "\xe2\x96"};
    return starts[Int(0, sizeof starts / sizeof *starts - 1)];
  }

  std::mt19937 rng_;
  StormRules rules_;
};

// Sends the storm in writes of whole pieces while reading what the station draws, so
// neither side blocks.
void Blow(VTermSession& s, const std::vector<std::string>& storm) {
  std::string chunk;
  for (const std::string& piece : storm) {
    if (!chunk.empty() && chunk.size() + piece.size() > 512) {
      s.Send(chunk);
      s.Pump(0);
      chunk.clear();
    }
    chunk += piece;
  }
  s.Send(chunk);
}

// What the terminal shows, for comparing one moment with another.
struct Snapshot {
  std::vector<VTermSession::Cell> cells;
  explicit Snapshot(const VTermSession& s) {
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x) cells.push_back(s.At(x, y));
  }
  std::string DiffFrom(const VTermSession& s) const {
    std::string out;
    int n = 0;
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x) {
        const VTermSession::Cell& w = cells[y * 80 + x];
        VTermSession::Cell c = s.At(x, y);
        // The colour of a blank is not seen.
        bool sameFg = c.fg.index == w.fg.index || (c.text == " " && w.text == " ");
        if (c.text == w.text && sameFg && c.bg.index == w.bg.index) continue;
        if (++n <= 10)
          out += "col " + std::to_string(x + 1) + " row " + std::to_string(y + 1) + ": '" + c.text +
                 "' " + std::to_string(c.fg.index) + "/" + std::to_string(c.bg.index) + ", was '" +
                 w.text + "' " + std::to_string(w.fg.index) + "/" + std::to_string(w.bg.index) +
                 "\n";
      }
    return out;
  }
};

void ExpectIdle(VTermSession& s) {
  s.Settle();
  ASSERT_FALSE(s.Exited()) << "the station ended during the storm";
  EXPECT_LT(e2e::CpuPercent(s, 1000), 5.0);
}

TEST(E2eStorm, AtTheMenu) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  e2e::Grid first = e2e::MenuScreen(1);
  e2e::Pointer(first, 18, 9);
  ASSERT_TRUE(e2e::WaitForScreen(s, first)) << e2e::Diff(s, first) << s.ScreenText();
  Blow(s, Storm(1, {true, false}).Make(kStormBytes));
  ASSERT_NO_FATAL_FAILURE(ExpectIdle(s));
  // Whatever the storm left (the hint open, the menu waiting for a valid key): Up is read,
  // then the pointer makes item 1 current and moves off the items.
  s.Up();
  s.Settle();
  s.Send("\x1b[<35;30;10M");
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 1; }, 3000)) << s.ScreenText();
  s.Send("\x1b[<35;5;22M");
  e2e::Grid want = e2e::MenuScreen(1);
  e2e::Pointer(want, 4, 21);
  ASSERT_TRUE(e2e::WaitForScreen(s, want, 0, 0, 3000)) << e2e::Diff(s, want) << s.ScreenText();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_EQ(e2e::ForeignOutput(s.Output()), "");
}

// Typeahead larger than the terminal's input buffer comes in several reads; a key's sequence
// cut between two of them is still that key, however long the station was busy in between.
TEST(E2eStorm, ASequenceCutBetweenReadsIsStillOneKey) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  ASSERT_TRUE(s.WaitForText(e2e::kPromptSurname)) << s.ScreenText();
  s.Settle();
  // A full field beeps 100 ms for each further key: the station is busy while the next block
  // queues up whole, to be read 4095 bytes at a time (the pseudo-terminal's buffer).
  s.Send(std::string(20, 'a'));
  ASSERT_TRUE(s.WaitForText("-->   " + e2e::Repeat("Ф", 15), 3000)) << s.ScreenText();
  s.Send(std::string(4094, 'a') + "\x1b[D");
  s.Settle(std::chrono::seconds(30));
  EXPECT_EQ(s.ScreenText().find(e2e::kPromptFirstName), std::string::npos)
      << "the cut Left arrow was taken for Esc\n"
      << s.ScreenText();
  EXPECT_TRUE(e2e::KeysThen(s, "\r", e2e::kPromptFirstName)) << s.ScreenText();
  s.Signal(SIGTERM);
  EXPECT_EQ(s.Wait(), 128 + SIGTERM);
}

TEST(E2eStorm, InTheFormAndOnAnItemScreen) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  ASSERT_TRUE(s.WaitForText(e2e::kPromptSurname)) << s.ScreenText();
  s.Settle();
  Snapshot form(s);

  Blow(s, Storm(2, {false, true, true}).Make(kStormBytes));
  ASSERT_NO_FATAL_FAILURE(ExpectIdle(s));
  EXPECT_EQ(s.ScreenText().find(e2e::kPromptFirstName), std::string::npos) << s.ScreenText();
  // A key to end a pending Ctrl-Q or Ctrl-P, then Ctrl-Y empties the field: the form as before.
  s.Right();
  s.Settle();
  s.Send("\x19");
  ASSERT_TRUE(s.WaitUntil([&] { return form.DiffFrom(s).empty(); }, 3000))
      << form.DiffFrom(s) << s.ScreenText();
  s.Send("Ntcn");  // ТЕСТ
  ASSERT_TRUE(s.WaitForText("-->   ТЕСТ")) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {"", "", "", "", "", ""}));

  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(1))) << s.ScreenText();
  s.Settle();
  Snapshot item(s);
  // The left button answers an item (a click on the chosen answer or on "Ввод"), so this storm
  // never holds it down: what it checks is that nothing else does.
  Blow(s, Storm(3, {true, false}).Make(kStormBytes));
  ASSERT_NO_FATAL_FAILURE(ExpectIdle(s));
  EXPECT_NE(s.ScreenText().find(e2e::ItemHeader(1)), std::string::npos) << s.ScreenText();
  s.Up();  // the bar back on "yes"
  ASSERT_TRUE(s.WaitUntil([&] { return item.DiffFrom(s).empty(); }, 3000))
      << item.DiffFrom(s) << s.ScreenText();

  // Enter still answers; the run ends as usual.
  for (int n = 1; n < 57; ++n)
    ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(n + 1))) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
  s.Down();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 2; }, 3000)) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Показатели :")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "меланхолик")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);
  std::string dbf = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_EQ(dbf.size(), 321u + 78 + 1);
  EXPECT_EQ(dbf.substr(322, 16), std::string("\x92\x85\x91\x92") + std::string(12, ' '));
  // Nothing of the storm came back out.
  EXPECT_EQ(e2e::ForeignOutput(s.Output()), "");
}

}  // namespace
