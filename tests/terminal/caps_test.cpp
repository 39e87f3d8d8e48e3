#include "platform/terminal/caps.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace plat::term;

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

TEST(Caps, CommonTerminalsFromTheirDescriptions) {
  struct Case {
    const char* term;
    const char* colorterm;
    ColourMode colour;
    bool mouse;
    CursorStyle cursor;
  } cases[] = {
      {"xterm-256color", "", ColourMode::Palette256, true, CursorStyle::Decscusr},
      {"xterm-256color", "truecolor", ColourMode::Direct, true, CursorStyle::Decscusr},
      {"tmux-256color", "", ColourMode::Palette256, true, CursorStyle::Decscusr},
      {"screen", "", ColourMode::Ansi8, true, CursorStyle::None},
      {"xterm", "", ColourMode::Ansi8, true, CursorStyle::Decscusr},
      {"linux", "", ColourMode::Ansi8, false, CursorStyle::LinuxConsole},
      {"vt100", "", ColourMode::Mono, false, CursorStyle::None},
  };
  Locale utf8;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.colorterm);
    TermInfo ti = LoadTermInfo(c.term);
    ASSERT_TRUE(ti.found) << "terminfo entry missing";
    Terminal t = Describe(ti, c.term, c.colorterm, utf8);
    EXPECT_EQ(t.caps.colour, c.colour);
    EXPECT_EQ(t.mouse, c.mouse);
    EXPECT_EQ(t.caps.cursorStyle, c.cursor);
    EXPECT_EQ(Has(t.enter, "\x1b[?1003h") && Has(t.enter, "\x1b[?1006h"), c.mouse);
    // Every way out turns off what the start turned on.
    if (c.mouse) {
      EXPECT_TRUE(Has(t.restore, "\x1b[?1003l") && Has(t.restore, "\x1b[?1006l"));
    }
    EXPECT_TRUE(Has(t.restore, "\x1b[0m"));
    EXPECT_TRUE(Has(t.restore, t.caps.showCursor.c_str()));
    if (!ti.smcup.empty()) {
      EXPECT_TRUE(Has(t.enter, ti.smcup.c_str()));
      EXPECT_TRUE(Has(t.restore, ti.rmcup.c_str()));
    }
    if (!ti.rmam.empty()) {
      EXPECT_TRUE(Has(t.restore, "\x1b[?7h"));
    }
    EXPECT_EQ(std::string(t.caps.glyphs[0xC9].view()), "╔");
  }
}

TEST(Caps, NonUtf8LocaleUsesLineDrawingAndTheCharset) {
  TermInfo ti = LoadTermInfo("xterm-256color");
  ASSERT_TRUE(ti.found);
  Locale koi{false, "KOI8-R"};
  Terminal t = Describe(ti, "xterm-256color", "", koi);
  EXPECT_TRUE(t.caps.glyphs[0xC9].acs);
  EXPECT_TRUE(t.caps.cyrillic);
  EXPECT_EQ(std::string(t.caps.glyphs[0x80].view()), "\xE1");  // А in KOI8-R
  EXPECT_TRUE(t.legacyInput);
  EXPECT_EQ(t.input[0xE1 - 0x80], 0x80);

  Locale ascii{false, "ANSI_X3.4-1968"};
  Terminal a = Describe(ti, "xterm-256color", "", ascii);
  EXPECT_FALSE(a.caps.cyrillic);
  EXPECT_TRUE(a.caps.glyphs[0xCD].acs);
  for (int16_t code : a.input) EXPECT_EQ(code, -1);
}

// Sets the variables for one case and puts the old values back afterwards.
class Env {
 public:
  explicit Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const char* n : {"ZR7_CHARSET", "LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
    for (auto [n, v] : vars) setenv(n, v, 1);
  }
  ~Env() {
    for (auto& [n, v] : saved_) v ? setenv(n, v->c_str(), 1) : unsetenv(n);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(Caps, LocaleFromTheEnvironment) {
  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> vars;
    bool utf8;
    std::string codeset;
    bool error;
  };
  const Case cases[] = {
      // Nothing set, C and POSIX: the terminal is taken to be UTF-8.
      {{}, true, "", false},
      {{{"LC_ALL", "C"}}, true, "", false},
      {{{"LANG", "POSIX"}}, true, "", false},
      {{{"LANG", ""}, {"LC_ALL", ""}}, true, "", false},
      {{{"LC_ALL", "C.UTF-8"}}, true, "", false},
      {{{"LC_ALL", "ru_RU.UTF-8"}}, true, "", false},
      // Named but not installed here: the name still tells the character set.
      {{{"LC_ALL", "ru_RU.KOI8-R"}}, false, "KOI8-R", false},
      {{{"LANG", "ru_RU.CP1251"}}, false, "CP1251", false},
      {{{"LC_CTYPE", "ru_RU.CP866"}, {"LANG", "C"}}, false, "CP866", false},
      // setlocale's order: LC_ALL before LC_CTYPE before LANG.
      {{{"LC_ALL", "C"}, {"LANG", "ru_RU.KOI8-R"}}, true, "", false},
      {{{"LC_CTYPE", "ru_RU.KOI8-R"}, {"LANG", "ru_RU.UTF-8"}}, false, "KOI8-R", false},
      // ZR7_CHARSET overrides the locale either way.
      {{{"ZR7_CHARSET", "KOI8-R"}}, false, "KOI8-R", false},
      {{{"ZR7_CHARSET", "CP866"}, {"LC_ALL", "C.UTF-8"}}, false, "CP866", false},
      {{{"ZR7_CHARSET", "utf8"}, {"LC_ALL", "ru_RU.KOI8-R"}}, true, "", false},
      {{{"ZR7_CHARSET", "NO-SUCH-SET"}}, false, "NO-SUCH-SET", true},
  };
  for (const Case& c : cases) {
    Env env(c.vars);
    std::string where;
    for (auto [n, v] : c.vars) where += std::string(n) + "=" + v + " ";
    Locale l = EnvironmentLocale();
    EXPECT_EQ(l.utf8, c.utf8) << where;
    EXPECT_EQ(l.codeset, c.codeset) << where;
    EXPECT_EQ(!l.error.empty(), c.error) << where << l.error;
  }
}

}  // namespace

namespace {

TEST(Caps, WhatEachTerminalOffersTheRenderer) {
  struct Case {
    const char* term;
    bool noColour;
    ColourMode colour;
    bool rep, hpaVpa, sgrOff;
    const char* enableAcs;
  } cases[] = {
      {"xterm-256color", false, ColourMode::Palette256, true, true, true, ""},
      {"xterm-256color", true, ColourMode::Mono, true, true, true, ""},
      {"screen", false, ColourMode::Ansi8, false, true, true, "\x1b(B\x1b)0"},
      {"tmux-256color", false, ColourMode::Palette256, false, true, true, "\x1b(B\x1b)0"},
      {"linux", false, ColourMode::Ansi8, false, true, true, "\x1b)0"},
      {"vt100", false, ColourMode::Mono, false, false, false, "\x1b(B\x1b)0"},
      {"vt220", false, ColourMode::Mono, false, false, false, "\x1b)0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + (c.noColour ? " NO_COLOR" : ""));
    TermInfo ti = LoadTermInfo(c.term);
    ASSERT_TRUE(ti.found) << "terminfo entry missing";
    Terminal t = Describe(ti, c.term, "", Locale{}, c.noColour);
    EXPECT_EQ(t.caps.colour, c.colour);
    EXPECT_EQ(t.caps.rep, c.rep);
    EXPECT_EQ(t.caps.hpaVpa, c.hpaVpa);
    EXPECT_EQ(t.caps.sgrOff, c.sgrOff);
    EXPECT_EQ(t.caps.enableAcs, c.enableAcs);
    // Every one of these can show a bar without colours.
    EXPECT_TRUE(t.caps.monoReverse && t.caps.monoBold);
  }
  // No description at all: only the moves every ANSI terminal has.
  Terminal unknown = Describe(TermInfo{}, "someterm", "", Locale{});
  EXPECT_FALSE(unknown.caps.rep);
  EXPECT_FALSE(unknown.caps.hpaVpa);
  // A description without the reverse attribute: the light background underlines instead.
  TermInfo bare = LoadTermInfo("vt100");
  bare.rev.clear();
  Terminal t = Describe(bare, "vt100", "", Locale{});
  EXPECT_FALSE(t.caps.monoReverse);
  EXPECT_TRUE(t.caps.monoUnderline);
}

}  // namespace
