#include "platform/terminal/caps.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(Caps, LocaleFromTheEnvironment) {
  const char* old = std::getenv("LC_ALL");
  std::string saved = old ? old : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_TRUE(EnvironmentLocale().utf8);
  setenv("LC_ALL", "C", 1);
  EXPECT_FALSE(EnvironmentLocale().utf8);
  // Named but not installed here: the name still tells the character set.
  setenv("LC_ALL", "ru_RU.KOI8-R", 1);
  Locale l = EnvironmentLocale();
  EXPECT_FALSE(l.utf8);
  EXPECT_TRUE(l.codeset == "KOI8-R") << l.codeset;
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  EXPECT_TRUE(EnvironmentLocale().utf8);
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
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
