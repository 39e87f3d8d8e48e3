#include "shell/boxes.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/ack.hpp"
#include "console/mouse.hpp"
#include "console/windows.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/keys.hpp"
#include "platform/sound.hpp"
#include "survey/state/state.hpp"

namespace {

constexpr uint8_t kBoxText = 0x4E;
constexpr uint8_t kBoxFrame = 0x47;
constexpr uint8_t kHelpText = 0x2E;
constexpr uint8_t kHelpFrame = 0x2F;
constexpr uint8_t kHighlight = 0x0F;
constexpr uint8_t kFieldHelpText = 0x6E;
constexpr uint8_t kFieldHelpFrame = 0x67;

constexpr auto kOperatorTitle = " Ошибка оператора "_cp;
constexpr auto kRunTitle = " Ошибка выполнения "_cp;
constexpr auto kExpressTitle = " \"Экспресс\" помощь "_cp;
constexpr auto kFieldHelpTitle = " \"Экспресс\"-помощь "_cp;
static_assert(kOperatorTitle.size() == 18 && kRunTitle.size() == 19);
static_assert(kExpressTitle.size() == 19 && kFieldHelpTitle.size() == 19);

constexpr auto kNoSurveyMsg = "     Не    выполнен   шаг   тестирования    !        "_cp;
constexpr auto kNotSavedMsg = "   Результаты тестирования  никуда не записывались !"_cp;
constexpr auto kNotFoundMsg = "      Файл  не  найден  :       "_cp;
static_assert(kNoSurveyMsg.size() == 53 && kNotSavedMsg.size() == 52 && kNotFoundMsg.size() == 32);

// The one-row inside is 54 wide: a name that reached its last column would wrap and scroll
// the message out of the box, and on row 2 of the explanation it would run into row 3.
constexpr std::size_t kBoxNameRoom = 54 - 32 - 1;
constexpr std::size_t kHelpNameRoom = 54 - 34 - 2;

constexpr auto kEnter = "<ENTER>"_cp;

void Put(plat::TextFile& console, std::string_view s) { plat::TextWrite(console, s); }

void PutAt(plat::TextFile& console, int x, int y, std::string_view s) {
  plat::MoveCursor(x, y);
  Put(console, s);
}

void OpenExpressHelp() {
  OpenWindow(10, 7, 65, 19, kExpressTitle, kHelpText, kHelpFrame, true);
  plat::SetAttr(kHelpText);
  plat::ClearWindow();
}

uint8_t ReadBoxKey() {
  uint8_t code = plat::ReadKeyByte();
  if (code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - 'a' + 'A');
  if (code == 0) code = plat::ReadKeyByte();
  return code;
}

void ErrorBox(plat::TextFile& console, ErrorBoxKind kind, std::string_view name) {
  const uint8_t saved = plat::CurrentAttr();
  HideMouse();
  const bool runError = kind == ErrorBoxKind::FileNotFound;
  OpenWindow(12, 19, 67, 21, runError ? std::string_view(kRunTitle) : kOperatorTitle,
             runError ? 0x4A : 0x47, kBoxFrame, true);
  plat::SetAttr(kBoxText);
  plat::ClearWindow();
  switch (kind) {
    case ErrorBoxKind::NoSurvey:
      Put(console, kNoSurveyMsg);
      break;
    case ErrorBoxKind::NotSaved:
      Put(console, kNotSavedMsg);
      break;
    case ErrorBoxKind::FileNotFound:
      Put(console, kNotFoundMsg);
      Put(console, name.substr(0, kBoxNameRoom));
      break;
  }
  if (!runError) OperatorBeep();
  if (ReadBoxKey() == 59) ExpressHelp(console, kind, name);
  CloseWindow();
  plat::SetAttr(saved);
  ShowMouse();
}

void FieldHelp(uint8_t x2, std::initializer_list<std::string_view> lines) {
  const uint8_t saved = plat::CurrentAttr();
  OpenWindow(20, 15, x2, 22, kFieldHelpTitle, kFieldHelpFrame, kFieldHelpFrame, true);
  plat::SetAttr(kFieldHelpText);
  plat::ClearWindow();
  plat::WriteLine();
  for (std::string_view line : lines) {
    plat::WriteStr(line);
    plat::WriteLine();
  }
  plat::MoveCursor(37, 6);
  plat::WriteStr(kEnter);
  plat::SetAttr(saved);
  WaitAck();
  CloseWindow();
}

}  // namespace

void OperatorBeep() {
  plat::Sound(400);
  plat::Delay(200);
  plat::Sound(200);
  plat::Delay(300);
  plat::NoSound();
}

void NoSurveyBox(plat::TextFile& console) { ErrorBox(console, ErrorBoxKind::NoSurvey, {}); }

void NotSavedBox(plat::TextFile& console) { ErrorBox(console, ErrorBoxKind::NotSaved, {}); }

void FileNotFoundBox(plat::TextFile& console, std::string_view name) {
  ErrorBox(console, ErrorBoxKind::FileNotFound, Str(name));
}

namespace {

constexpr std::size_t kFailureWidth = 54;
constexpr std::size_t kFailureRows = 9;

// Text broken into lines of at most width characters, at spaces where it can be.
std::vector<std::string> Wrapped(std::string_view text, std::size_t width, bool atSpaces) {
  std::vector<std::string> lines;
  while (text.size() > width) {
    std::size_t cut = atSpaces ? text.rfind(' ', width) : std::string_view::npos;
    if (cut == std::string_view::npos || cut == 0) cut = width;
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
    if (atSpaces && !text.empty() && text[0] == ' ') text.remove_prefix(1);
  }
  lines.emplace_back(text);
  return lines;
}

}  // namespace

void FailureBox(plat::TextFile& console, std::string_view heading, std::string_view name,
                std::string_view why, bool tone) {
  std::vector<std::string> lines = Wrapped(heading, kFailureWidth - 2, true);
  const std::vector<std::string> reason = Wrapped(why, kFailureWidth - 2, true);
  std::vector<std::string> shown = Wrapped(name, kFailureWidth - 2, false);
  // A name too long for the screen shows its end, where the file's own name is.
  const std::size_t room = kFailureRows - std::min(kFailureRows - 1, lines.size() + reason.size());
  if (shown.size() > room) shown.erase(shown.begin(), shown.end() - static_cast<long>(room));
  lines.insert(lines.end(), shown.begin(), shown.end());
  lines.insert(lines.end(), reason.begin(), reason.end());
  lines.resize(std::min(lines.size(), kFailureRows));
  const uint8_t saved = plat::CurrentAttr();
  HideMouse();
  const auto rows = static_cast<uint8_t>(lines.size());
  const uint8_t top = static_cast<uint8_t>(22 - rows);
  OpenWindow(12, top, 67, static_cast<uint8_t>(top + rows + 1), kOperatorTitle, 0x47, kBoxFrame,
             true);
  plat::SetAttr(kBoxText);
  plat::ClearWindow();
  for (std::size_t i = 0; i < lines.size(); ++i)
    PutAt(console, 2, static_cast<int>(i + 1), lines[i]);
  if (tone) OperatorBeep();
  ReadBoxKey();
  CloseWindow();
  plat::SetAttr(saved);
  ShowMouse();
}

void RegisterErrorMessage(std::string_view file, std::string_view reason) {
  plat::WriteStr("Write error in " + std::string(file));
  plat::WriteLine();
  plat::WriteStr(reason);
  plat::WriteLine();
  plat::ReadLine();
}

void ExpressHelp(plat::TextFile& console, ErrorBoxKind box, std::string_view name) {
  OpenExpressHelp();
  switch (box) {
    case ErrorBoxKind::NoSurvey:
      PutAt(console, 1, 2, "    Нельзя вывести результаты, если не было самого "_cp);
      PutAt(console, 1, 3, "  тестирования. "_cp);
      PutAt(console, 1, 5, "    Укажите  режим  \""_cp);
      plat::SetAttr(kHighlight);
      Put(console, "Первичный опрос"_cp);
      plat::SetAttr(kHelpText);
      Put(console, "\".");
      break;
    case ErrorBoxKind::NotSaved:
      PutAt(console, 1, 2, "    Вы только что ответили на все вопросы теста, но"_cp);
      PutAt(console, 1, 3, "  результаты тестирования  никуда  не  выводились и "_cp);
      PutAt(console, 1, 4, "  при этом режиме будут   потеряны.  Это  запрещено.  "_cp);
      PutAt(console, 1, 6, "      Выведите результаты на экран или печать. "_cp);
      break;
    case ErrorBoxKind::FileNotFound:
      PutAt(console, 1, 2, "    На вашем диске не найден файл "_cp);
      plat::SetAttr(kHighlight);
      Put(console, name.substr(0, kHelpNameRoom));
      plat::SetAttr(kHelpText);
      Put(console, ", ");
      PutAt(console, 1, 3, "  в котором записаны рекомендации  по интерпретации"_cp);
      PutAt(console, 1, 4, "  полученных  результатов."_cp);
      PutAt(console, 1, 6, "      Посмотрите внимательнее на  соседних  дисках,"_cp);
      PutAt(console, 1, 7, "  перепишите  его  в  рабочий  каталог  и запустите"_cp);
      PutAt(console, 1, 8, "  снова эту программу."_cp);
      break;
  }
  PutAt(console, 47, 11, kEnter);
  WaitAck();
  CloseWindow();
}

void SurnameHelp() {
  FieldHelp(67, {"     Фамилия респондента может содержать  до"_cp,
                 " 15 букв. Перевод в русские буквы происходит"_cp, " автоматически."_cp});
}

void FirstNameHelp() {
  FieldHelp(65, {"     Имя респондента может содержать до 15"_cp,
                 " букв. Перевод в русские буквы  происходит"_cp, " автоматически."_cp});
}

void PatronymicHelp() {
  FieldHelp(67, {"     Отчество респондента может содержать до"_cp,
                 " 15 букв. Перевод в русские буквы  происходит"_cp, " автоматически."_cp});
}

void SexHelp() {
  FieldHelp(65, {"     Пол респондента указывается одним"_cp,
                 " символом : М (мужской) или Ж (женский)."_cp});
}

void WorkplaceHelp() {
  FieldHelp(65, {"     Место работы  может  содержать до 15"_cp,
                 " букв. Перевод в русские буквы  происходит"_cp, " автоматически."_cp});
}

void BirthYearHelp(int lastYear) {
  const std::string range = " диапазоне от 1900 до "_cp.str() + std::to_string(lastYear) + " ";
  FieldHelp(65, {"     Год рождения - это целое число в "_cp, range});
}

namespace {

constexpr auto kAbandonTitle = " Прервать обследование "_cp;
constexpr auto kAbandonQuestion = "Прервать обследование? Ответы не будут учтены."_cp;
constexpr auto kYes = " Да "_cp;
constexpr auto kNo = " Нет "_cp;
constexpr uint8_t kChoiceBar = 0x70;  // black on light grey: the choice Enter takes

void ShowChoices(plat::TextFile& console, bool yes) {
  plat::SetAttr(yes ? kChoiceBar : kBoxText);
  PutAt(console, 17, 3, kYes);
  plat::SetAttr(yes ? kBoxText : kChoiceBar);
  PutAt(console, 30, 3, kNo);
  plat::SetAttr(kBoxText);
  plat::MoveCursor(yes ? 18 : 31, 3);  // where a screen reader follows the choice
}

}  // namespace

bool ConfirmAbandon(plat::TextFile& console) {
  const uint8_t saved = plat::CurrentAttr();
  HideMouse();
  OpenWindow(14, 9, 66, 14, kAbandonTitle, 0x47, kBoxFrame, true);
  plat::SetAttr(kBoxText);
  plat::ClearWindow();
  PutAt(console, 3, 1, kAbandonQuestion);
  bool yes = false;
  for (;;) {
    ShowChoices(console, yes);
    uint8_t code = plat::ReadKeyByte();
    const bool extended = code == 0;
    if (extended) code = plat::ReadKeyByte();
    namespace keys = plat::keys;
    if (extended && (code == keys::kLeft || code == keys::kRight || code == keys::kShiftTab)) {
      yes = !yes;
    } else if (!extended && code == keys::kTab) {
      yes = !yes;
    } else if (!extended && code == keys::kEnter) {
      break;
    } else if (!extended && code == keys::kEsc) {
      yes = false;
      break;
    } else if (!extended && (code == 0x84 || code == 0xA4 || code == 'l' || code == 'L')) {
      yes = true;  // Д, also as the Latin key it sits on
      break;
    } else if (!extended && (code == 0x8D || code == 0xAD || code == 'y' || code == 'Y')) {
      yes = false;  // Н
      break;
    }
  }
  CloseWindow();
  plat::SetAttr(saved);
  ShowMouse();
  return yes;
}
