#include "platform/terminal/caps.hpp"

#include <cstdlib>

#include "platform/cp866.hpp"
#include "platform/locale.hpp"

namespace plat::term {

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

Locale EnvironmentLocale() {
  Locale loc;
  if (const char* chosen = std::getenv("ZR7_CHARSET"); chosen && *chosen) {
    loc.utf8 = MentionsUtf8(chosen);
    if (loc.utf8) return loc;
    if (!KnownCharset(chosen))
      loc.error = std::string("ZR7_CHARSET=") + chosen + ": no such character set on this system";
    loc.codeset = chosen;
    return loc;
  }
  Codeset cs = EnvironmentCodeset();
  loc.utf8 = cs.utf8;
  loc.codeset = cs.name;
  return loc;
}

Encoder CharsetEncoder(const std::string& codeset) {
  Recoder r(codeset.c_str(), "UTF-32LE");
  return [r](char32_t u) {
    char in[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                  static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
    return r.One(std::string_view(in, 4)).value_or(std::string());
  };
}

LegacyInput CharsetInput(const std::string& codeset) {
  LegacyInput t;
  t.fill(-1);
  Recoder r("UTF-32LE", codeset.c_str());
  for (int b = 0x80; b < 0x100; ++b) {
    char in = static_cast<char>(b);
    std::string u = r.One(std::string_view(&in, 1)).value_or(std::string());
    if (u.size() != 4) continue;
    char32_t cp = static_cast<unsigned char>(u[0]) | static_cast<unsigned char>(u[1]) << 8 |
                  static_cast<unsigned char>(u[2]) << 16 |
                  static_cast<char32_t>(static_cast<unsigned char>(u[3])) << 24;
    int code = cp866::FromUnicode(cp);
    if (code >= 0x80) t[b - 0x80] = static_cast<int16_t>(code);
  }
  return t;
}

Terminal Describe(const TermInfo& ti, std::string_view termName, std::string_view colorterm,
                  const Locale& loc, bool noColour) {
  Terminal t;
  Caps& c = t.caps;
  const bool linuxConsole = StartsWith(termName, "linux");
  const bool xtermLike = StartsWith(termName, "xterm") || StartsWith(termName, "tmux") ||
                         StartsWith(termName, "rxvt") || StartsWith(termName, "vte") ||
                         StartsWith(termName, "gnome") || StartsWith(termName, "konsole") ||
                         StartsWith(termName, "alacritty") || StartsWith(termName, "kitty") ||
                         StartsWith(termName, "foot") || StartsWith(termName, "wezterm");

  int colours = ti.found ? ti.colours : (termName.find("256") != std::string_view::npos ? 256 : 8);
  if (ti.rgb || colorterm == "truecolor" || colorterm == "24bit" || colours >= (1 << 24))
    c.colour = ColourMode::Direct;
  else if (colours >= 256)
    c.colour = ColourMode::Palette256;
  else if (colours >= 16)
    c.colour = ColourMode::Ansi16;
  else if (colours >= 8)
    c.colour = ColourMode::Ansi8;
  else
    c.colour = ColourMode::Mono;
  if (c.colour == ColourMode::Direct && ti.found && colours >= 0 && colours < 8)
    c.colour = ColourMode::Mono;
  const bool colourTerminal = c.colour != ColourMode::Mono;
  if (noColour) c.colour = ColourMode::Mono;

  // Without colours, bars and fields show by the attributes the terminal has. A terminal
  // without colours may lack the ECMA-48 "attribute off" codes too (a VT100 does).
  if (ti.found) {
    c.monoBold = !ti.bold.empty();
    c.monoReverse = !ti.rev.empty();
    c.monoUnderline = !ti.smul.empty();
  }
  c.sgrOff = colourTerminal;

  // Only the forms every such entry spells the same way are used.
  c.rep = ti.found && ti.rep == "%p1%c\x1b[%p2%{1}%-%db";
  c.hpaVpa = ti.found && ti.hpa == "\x1b[%i%p1%dG" && ti.vpa == "\x1b[%i%p1%dd";

  // The shape sequences are ignored by emulators that lack them, but the Linux console has
  // its own, and other hardware-like terminals might take them for something else.
  if (!ti.ss.empty() || (xtermLike && !linuxConsole))
    c.cursorStyle = CursorStyle::Decscusr;
  else if (linuxConsole)
    c.cursorStyle = CursorStyle::LinuxConsole;

  if (!ti.civis.empty()) c.hideCursor = ti.civis;
  if (!ti.cnorm.empty()) c.showCursor = ti.cnorm;
  if (!ti.smacs.empty()) c.enterAcs = ti.smacs;
  if (!ti.rmacs.empty()) c.exitAcs = ti.rmacs;
  // Shifting to G1 shows line drawing only once G1 holds it.
  c.enableAcs = ti.enacs;
  if (c.enableAcs.empty() && c.enterAcs == "\x0e") c.enableAcs = "\x1b)0";

  if (loc.utf8) {
    c.glyphs = Utf8Glyphs();
    c.cyrillic = true;
  } else {
    Encoder enc = CharsetEncoder(loc.codeset);
    c.glyphs = LegacyGlyphs(ti.found ? std::string_view(ti.acsc) : std::string_view(), enc);
    c.cyrillic = !enc(U'Ж').empty() && !enc(U'ж').empty();
    t.legacyInput = true;
    t.input = CharsetInput(loc.codeset);
  }

  // The Linux console reports the mouse only through gpm's own protocol.
  t.mouse = !linuxConsole && (ti.found ? !ti.kmous.empty() : xtermLike);

  std::string& e = t.enter;
  e += ti.found ? ti.smcup : std::string("\x1b[?1049h");
  if (!ti.rmam.empty()) e += ti.rmam;
  if (t.mouse) e += "\x1b[?1000h\x1b[?1003h\x1b[?1006h";

  std::string& r = t.restore;
  r += "\x1b[0m";
  if (t.mouse) r += "\x1b[?1006l\x1b[?1003l\x1b[?1000l";
  // The terminal's own default shape, which may be the user's choice (terminfo's Se names a
  // fixed one on some entries).
  if (c.cursorStyle == CursorStyle::Decscusr) r += "\x1b[0 q";
  if (c.cursorStyle == CursorStyle::LinuxConsole) r += "\x1b[?0c";
  r += c.showCursor;
  if (!ti.rmam.empty()) r += ti.smam.empty() ? "\x1b[?7h" : ti.smam;
  if (ti.found && ti.smcup.empty())
    r += "\x1b[H\x1b[2J";  // no second screen to go back to: leave a clean one
  else
    r += ti.found ? ti.rmcup : std::string("\x1b[?1049l");
  return t;
}

}  // namespace plat::term
