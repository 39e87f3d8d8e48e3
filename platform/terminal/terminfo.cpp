// The only file that talks to ncurses, and only to read the terminal's description.
#include "platform/terminal/caps.hpp"
// After our own headers: term.h defines macros with everyday names (buttons, lines, columns).
#include <curses.h>
#include <term.h>

namespace plat::term {

namespace {
std::string Str(const char* name) {
  char* s = tigetstr(name);
  if (!s || s == reinterpret_cast<char*>(-1)) return {};
  // Padding ("$<5>") is for real serial lines; the bytes are sent as they are.
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* e = p + 2;
      while (*e && *e != '>') ++e;
      if (*e) {
        p = e;
        continue;
      }
    }
    out += *p;
  }
  return out;
}
}  // namespace

TermInfo LoadTermInfo(const char* term) {
  TermInfo ti;
  int err = 0;
  // fd -1: the size is the terminal's business, asked for separately; nothing is written.
  if (setupterm(term, -1, &err) != OK) return ti;
  ti.found = true;
  ti.colours = tigetnum("colors");
  int rgbFlag = tigetflag("RGB");
  int rgbNum = tigetnum("RGB");
  ti.rgb = rgbFlag == 1 || rgbNum > 0 || !Str("RGB").empty();
  ti.acsc = Str("acsc");
  ti.smacs = Str("smacs");
  ti.rmacs = Str("rmacs");
  ti.civis = Str("civis");
  ti.cnorm = Str("cnorm");
  ti.smcup = Str("smcup");
  ti.rmcup = Str("rmcup");
  ti.ss = Str("Ss");
  ti.kmous = Str("kmous");
  ti.rmam = Str("rmam");
  ti.smam = Str("smam");
  ti.enacs = Str("enacs");
  ti.rep = Str("rep");
  ti.hpa = Str("hpa");
  ti.vpa = Str("vpa");
  ti.bold = Str("bold");
  ti.rev = Str("rev");
  ti.smul = Str("smul");
  del_curterm(cur_term);
  return ti;
}

}  // namespace plat::term
