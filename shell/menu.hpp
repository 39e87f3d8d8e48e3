// The mode menu: a framed list of the five modes, chosen with the keyboard or the mouse.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

// Menu key codes.
inline constexpr int16_t kMenuChoose = 0;
inline constexpr int16_t kMenuUp = -1;
inline constexpr int16_t kMenuDown = 1;
inline constexpr int16_t kMenuEscape = -2;
inline constexpr int16_t kMenuNothing = 22;

// Calls answered by themselves in the automatic run (0..3); only the menu advances it.
extern int16_t AutoStep;
// A line for the operator on the bottom row under the menu.
struct MenuFootnote {
  std::string Line;  // CP866; empty leaves the row blank
  // Where the line comes from while the menu waits: asked again after every key, and the
  // bottom row redrawn when it changed (the sender delivered meanwhile). Unset keeps Line.
  std::function<std::string()> Source;
};

// mode: in, the item to highlight; out, 1..4 for items 1..4, 0 for item 5 or Esc.
void MainMenu(plat::TextFile& console, int16_t& mode, std::string_view title, bool surveyMark,
              bool shownMark, bool printedMark, int16_t autoMode = 0,
              MenuFootnote* footnote = nullptr);
void ReadMenuKey(plat::TextFile& console, int16_t& key);
void MenuHint(plat::TextFile& console);
