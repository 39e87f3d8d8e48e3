#include "shell/menu.hpp"

#include <string>
#include <utility>

#include "console/mouse.hpp"
#include "console/video.hpp"
#include "console/windows.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/keys.hpp"
#include "survey/state/state.hpp"

int16_t AutoStep = 0;

namespace {

constexpr uint8_t kClearAttr = 0x0E;
constexpr uint8_t kShadeAttr = 0x0F;
constexpr uint8_t kTopAttr = 0x4F;
constexpr uint8_t kBoxAttr = 0x1F;
constexpr uint8_t kHeadingAttr = 0x5F;
constexpr uint8_t kBarAttr = 0x3F;
constexpr uint8_t kShadowAttr = 0x07;
constexpr uint8_t kAutoAttr = 0x1E;

constexpr int kBoxLeft = 17;
constexpr int kItemCount = 5;
constexpr int kFirstItemRow = 10;

constexpr char kShade = static_cast<char>(0xB0);
constexpr auto kTopLine = "   Диалоговая  система  тестирования Q&T. "_cp;
constexpr auto kHeading = "        РЕЖИМЫ  РАБОТЫ ПРОГРАММЫ           "_cp;
constexpr auto kFrameTop = "╔═══════════════════════════════════════════╗"_cp;
constexpr auto kFrameRule = "╟───────────────────────────────────────────╢"_cp;
constexpr auto kFrameBlank = "║                                           ║"_cp;
constexpr auto kFrameBottom = "╚═══════════════════════════════════════════╝"_cp;
constexpr auto kSide = "║"_cp;

constexpr auto kItem1 = "       Первичный опрос                     "_cp;
constexpr auto kItem2 = "       Вывод результатов на экран          "_cp;
constexpr auto kItem3 = "       Вывод результатов на печать         "_cp;
constexpr auto kItem4 = "       Интерпретация результатов           "_cp;
constexpr auto kItem5 = "           Окончание работы                "_cp;
constexpr auto kItem1Marked = "<*>    Первичный опрос                     "_cp;
constexpr auto kItem2Marked = "<*>    Вывод результатов на экран          "_cp;
constexpr auto kItem3Marked = "<*>    Вывод результатов на печать         "_cp;
static_assert(kItem1.size() == 43 && kItem5.size() == 43 && kItem3Marked.size() == 43);
static_assert(kTopLine.size() == 42 && kFrameTop.size() == 45);

constexpr auto kHintTitle = " Подсказка "_cp;
constexpr auto kHint1a = " При помощи клавиш  "_cp;
constexpr auto kHint1b = " и "_cp;
constexpr auto kHint1c = " подведите инверсную строку"_cp;
constexpr auto kHint2 = "  к  нужному режиму  работы и нажмите клавишу  ENTER"_cp;

// The two cells right of the box, cursor on the first of them.
void ShadeRightOfBox() { PaintAttr(1, kShadowAttr); }

void DrawItems(plat::TextFile& console, const std::string (&items)[kItemCount], int current) {
  for (int i = 1; i <= kItemCount; ++i) {
    uint8_t a = i == current ? kBarAttr : kBoxAttr;
    plat::MoveCursor(kBoxLeft, kFirstItemRow + i - 1);
    plat::SetAttr(kBoxAttr);
    plat::TextWrite(console, kSide);
    plat::SetAttr(a);
    plat::TextWrite(console, items[i - 1]);
    plat::TextWrite(console, kSide);
    ShadeRightOfBox();
  }
  // Leave the box colour current whatever item was drawn last.
  plat::SetAttr(kBoxAttr);
}

void DrawMenuFrame(plat::TextFile& console, std::string_view title) {
  plat::SetAttr(kClearAttr);
  plat::ClearWindow();
  plat::MoveCursor(1, 1);
  plat::SetAttr(kShadeAttr);
  plat::TextWrite(console, std::string(1920, kShade));

  plat::MoveCursor(1, 1);
  plat::SetAttr(kTopAttr);
  plat::TextWrite(console, kTopLine);
  plat::TextWrite(console, title);
  plat::TextWriteLine(console);

  plat::SetAttr(kBoxAttr);
  plat::MoveCursor(kBoxLeft, 6);
  plat::TextWrite(console, kFrameTop);

  plat::MoveCursor(kBoxLeft, 7);
  plat::TextWrite(console, kSide);
  plat::SetAttr(kHeadingAttr);
  plat::TextWrite(console, kHeading);
  plat::TextWrite(console, kSide);
  ShadeRightOfBox();

  const std::pair<int, std::string_view> plain[] = {
      {8, kFrameRule}, {9, kFrameBlank}, {15, kFrameBlank}, {16, kFrameBottom}};
  for (const auto& [row, text] : plain) {
    plat::SetAttr(kBoxAttr);
    plat::MoveCursor(kBoxLeft, row);
    plat::TextWrite(console, text);
    ShadeRightOfBox();
  }
  plat::MoveCursor(19, 17);
  PaintAttr(44, kShadowAttr);
}

// Places the pointer on the top pixel line of the current item's row.
void PointAtItem(int current, uint16_t column) {
  MoveMouse(static_cast<uint16_t>(8 * (current + 8)), static_cast<uint16_t>(8 * column));
}

}  // namespace

void MenuHint(plat::TextFile& console) {
  uint8_t saved = plat::CurrentAttr();
  HideMouse();
  OpenWindow(12, 19, 67, 22, kHintTitle, 0x60, 0x67, true);
  plat::SetAttr(0x6E);
  plat::ClearWindow();
  plat::TextWrite(console, kHint1a);
  plat::TextWriteChar(console, '\x18');
  plat::TextWrite(console, kHint1b);
  plat::TextWriteChar(console, '\x19');
  plat::TextWrite(console, kHint1c);
  plat::TextWriteLine(console);
  plat::TextWrite(console, kHint2);
  // The key that ends the hint is left for the menu to read.
  while (!plat::KeyWaiting()) {
  }
  CloseWindow();
  plat::SetAttr(saved);
  ShowMouse();
}

void ReadMenuKey(plat::TextFile& console, int16_t& key) {
  plat::MoveCursor(1, 1);
  for (;;) {
    uint8_t code = plat::ReadKeyByte();
    if (code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - 'a' + 'A');
    if (code == 0) code = plat::ReadKeyByte();
    // Scan codes and characters share one switch, as they always have: H, P and ; act as
    // Up, Down and F1 too.
    switch (code) {
      case plat::keys::kF1:
        MenuHint(console);
        continue;
      case plat::keys::kUp:
        key = kMenuUp;
        break;
      case plat::keys::kDown:
        key = kMenuDown;
        break;
      case plat::keys::kEnter:
        key = kMenuChoose;
        break;
      case plat::keys::kEsc:
        key = kMenuEscape;
        break;
      default:
        continue;
    }
    while (plat::KeyWaiting()) plat::ReadKeyByte();
    return;
  }
}

void MainMenu(plat::TextFile& console, int16_t& mode, std::string_view title, bool surveyMark,
              bool shownMark, bool printedMark, int16_t autoMode, MenuFootnote* footnote) {
  const std::string titleCopy = Str(title);
  plat::SetAttr(kAutoAttr);

  if (autoMode == 1 && AutoStep < 3) {
    static constexpr int16_t kAnswers[3] = {1, 2, 0};
    mode = kAnswers[AutoStep];
    ++AutoStep;
    return;
  }

  const std::string items[kItemCount] = {
      surveyMark ? kItem1Marked.str() : kItem1.str(), shownMark ? kItem2Marked.str() : kItem2.str(),
      printedMark ? kItem3Marked.str() : kItem3.str(), kItem4.str(), kItem5.str()};
  uint16_t mouseCol = 0, mouseRow = 0;

  DrawMenuFrame(console, titleCopy);
  if (footnote && !footnote->Line.empty()) {
    plat::SetAttr(kClearAttr);
    plat::MoveCursor(1, 25);
    plat::TextWrite(console, footnote->Line.substr(0, 79));  // the 80th column would scroll
  }
  int current = mode >= 1 && mode <= kItemCount ? mode : 1;
  DrawItems(console, items, current);

  ShowMouse();
  PointAtItem(current, 18);

  // A button still down from the screen before (its click ended that screen) is no choice.
  FreshPress press;
  ChoiceCursor cursor;
  int16_t key = kMenuNothing;
  do {
    cursor.At(kBoxLeft + 1, kFirstItemRow + current - 1);
    const int before = current;
    key = kMenuNothing;
    if (plat::KeyWaiting()) {
      ReadMenuKey(console, key);
    } else {
      bool pressed = press.Poll(mouseCol, mouseRow);
      if (mouseCol >= 18 && mouseCol <= 59 && mouseRow >= 9 && mouseRow <= 13) {
        current = mouseRow - 8;
        if (pressed) key = kMenuChoose;
      }
    }
    if (key == kMenuUp && current > 1) {
      --current;
      HideMouse();
      PointAtItem(current, mouseCol);
      ShowMouse();
    } else if (key == kMenuDown && current < kItemCount) {
      ++current;
      HideMouse();
      PointAtItem(current, mouseCol);
      ShowMouse();
    }
    if (current != before) {
      HideMouse();
      DrawItems(console, items, current);
      ShowMouse();
    }
    if (key != kMenuNothing && footnote && footnote->Source) {
      if (std::string now = footnote->Source(); now != footnote->Line) {
        footnote->Line = now;
        HideMouse();
        uint8_t saved = plat::CurrentAttr();
        plat::SetAttr(kClearAttr);
        plat::MoveCursor(1, 25);
        std::string line = footnote->Line.substr(0, 79);  // the 80th column would scroll
        line.resize(79, ' ');                             // over what a longer line left
        plat::TextWrite(console, line);
        plat::SetAttr(saved);
        ShowMouse();
      }
    }
  } while (key != kMenuChoose && key != kMenuEscape);

  mode = static_cast<int16_t>(current == kItemCount ? 0 : current);
  if (key == kMenuEscape) mode = 0;
  HideMouse();
}
