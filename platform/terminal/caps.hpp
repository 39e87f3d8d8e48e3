// What the terminal can do: read once from terminfo and the locale, then turned into the
// renderer's and the decoder's settings.
#pragma once
#include <string>
#include <string_view>

#include "platform/terminal/input.hpp"
#include "platform/terminal/render.hpp"

namespace plat::term {

// The terminfo entries the program uses; empty or -1 where the entry has none.
struct TermInfo {
  bool found = false;
  int colours = -1;
  bool rgb = false;
  std::string acsc, smacs, rmacs, civis, cnorm, smcup, rmcup, ss, kmous, rmam, smam;
  std::string enacs, rep, hpa, vpa, bold, rev, smul;
};
// The one place that asks ncurses: the entry for `term` (nullptr: $TERM).
TermInfo LoadTermInfo(const char* term);

struct Locale {
  bool utf8 = true;
  std::string codeset;  // the character set of a locale that is not UTF-8
  std::string error;    // why the terminal's character set cannot be used
};
// The terminal's character set: ZR7_CHARSET when set, else the locale the environment
// selects (UTF-8 for none, C or POSIX), without changing the program's own locale.
Locale EnvironmentLocale();

// Characters in (and bytes from) a character set iconv knows.
Encoder CharsetEncoder(const std::string& codeset);
LegacyInput CharsetInput(const std::string& codeset);

struct Terminal {
  Caps caps;
  bool mouse = false;
  bool legacyInput = false;
  LegacyInput input{};
  std::string enter;    // sent once at the start: alternate screen, no autowrap, mouse on
  std::string restore;  // sent on every way out
};
// noColour: the user asked for no colours (NO_COLOR set and not empty).
Terminal Describe(const TermInfo& ti, std::string_view termName, std::string_view colorterm,
                  const Locale& loc, bool noColour = false);

}  // namespace plat::term
