#include "shell/cmdline.hpp"

#include <string>
#include <string_view>

#include "console/ack.hpp"
#include "console/windows.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "shell/menu.hpp"
#include "survey/state/state.hpp"

// Runs before the driver binds its console channel, so it writes to the screen directly.
namespace {

constexpr uint8_t kGrey = 0x17;
constexpr uint8_t kYellow = 0x1E;

constexpr auto kHelpTitle = " \"Экспресс\"-подсказка "_cp;
constexpr auto kPressAnyKey = " Нажмите на любую клавишу .."_cp;
static_assert(kHelpTitle.size() == 22 && kPressAnyKey.size() == 28);

struct HelpPiece {
  uint8_t attr;
  std::string_view text;
};

// The help window's rows, each a run of coloured pieces; every row but the last ends the line.
void WriteHelpRows() {
  static const auto r1 = "    Автоматизированные тестирующие системы группы   Q&T (tm)"_cp;
  static const auto r2 = "    Станция психологического тестирования ZR7 для Linux"_cp;
  static const auto r4 = "    Ключи в командой строке :"_cp;
  static const auto r5a = "   /AUTO"_cp;
  static const auto r5b = "  - Режим однократного автоматического тестирования"_cp;
  static const auto r6 = "              При этом  режиме  программа  сразу   запрашивает"_cp;
  static const auto r7 = "              ФИО респондента, выдает  краткую  инструкцию  по"_cp;
  static const auto r8 = "              работе   с    тестовой    системой,     проводит"_cp;
  static const auto r9 = "              тестирование,  записывает результаты в файл Базы"_cp;
  static const auto r10 = "              Данных и заканчивает работу. Это  очень  удобно,"_cp;
  static const auto r11 = "              если   респондент   должен  пройти  ряд  тестов;"_cp;
  static const auto r12 = "              в этом  случае  можно написать типовой командный"_cp;
  static const auto r13 = "              файл,  в котором перечислить имена нужных тестов"_cp;
  // The line starts with a Latin c, as the text always had it.
  static const auto r14 = "              c этим ключом в командной строке."_cp;
  static const auto r16a = "   <ИМЯ КАТАЛОГА>/"_cp;
  static const auto r16b = "  - При  указании  этого   параметра   можно"_cp;
  static const auto r17 = "              записывать результаты  тестирования не в текущий"_cp;
  static const auto r18 = "              каталог , а в  указанный  пользователем  (Запись"_cp;
  static const auto r19 = "              всех результатов  тестирования  в  единый архив)"_cp;
  static const auto r20a = "   /HELP /?"_cp;
  static const auto r20b = "    - Вывести этот текст"_cp;
  static_assert(r6.size() == 62 && r13.size() == 62 && r17.size() == 62 && r19.size() == 62);
  static_assert(r2.size() <= 64);

  struct Row {
    HelpPiece a, b;
  };
  const Row rows[20] = {
      {{kGrey, r1}, {}},
      {{kGrey, r2}, {}},
      {{kGrey, {}}, {}},
      {{kYellow, r4}, {}},
      {{kGrey, r5a}, {kGrey, r5b}},
      {{kYellow, r6}, {}},
      {{kYellow, r7}, {}},
      {{kYellow, r8}, {}},
      {{kYellow, r9}, {}},
      {{kYellow, r10}, {}},
      {{kYellow, r11}, {}},
      {{kYellow, r12}, {}},
      {{kYellow, r13}, {}},
      {{kYellow, r14}, {}},
      {{kGrey, {}}, {}},
      {{kGrey, r16a}, {kYellow, r16b}},
      {{kYellow, r17}, {}},
      {{kYellow, r18}, {}},
      {{kYellow, r19}, {}},
      {{kGrey, r20a}, {kYellow, r20b}},
  };
  for (int i = 0; i < 20; ++i) {
    for (const HelpPiece& p : {rows[i].a, rows[i].b}) {
      if (p.text.empty()) continue;
      plat::SetAttr(p.attr);
      plat::WriteStr(p.text);
    }
    if (i < 19) plat::WriteLine();
  }
}

// The second page: the keys and settings added since, shown with the closing prompt.
void WriteKeyRows() {
  // Owned strings: a view of a converted literal would outlive the literal's conversion.
  static const std::string rows[] = {
      "    Клавиши и настройки :"_cp.str(),
      "",
      "   Анкета: Вверх или Shift-Tab - назад к предыдущему полю;"_cp.str(),
      "      пол - М или Ж (клавиши M и F тоже);"_cp.str(),
      "      год рождения - от 1900 до текущего года."_cp.str(),
      "   Shift-F10 - оператор прерывает обследование;"_cp.str(),
      "      ответы не учитываются, в zr7.db остаётся отметка."_cp.str(),
      "   Мышь на вопросе: щелчок по Да/Нет - выбор, второй щелчок"_cp.str(),
      "      или щелчок по \"Ввод\" - ответ."_cp.str(),
      "   Текст интерпретации: PgUp, Вверх, Backspace - назад."_cp.str(),
      "",
      "   Каталог вывода - с / на конце: zr7 shared/"_cp.str(),
      "   ZR7_STATION=ИМЯ  - имя станции (иначе хост/терминал)"_cp.str(),
      "   ZR7_THEME=contrast - высококонтрастные цвета"_cp.str(),
  };
  bool first = true;
  for (const std::string& r : rows) {
    if (!first) plat::WriteLine();
    first = false;
    plat::SetAttr(r == rows[0] ? kYellow : kGrey);
    plat::WriteStr(r);
  }
}

bool IsHelpChar(char c) { return c == '?' || c == 'H' || c == 'h'; }

void TakeArgument(const std::string& arg, SurveyState& state, std::string& given) {
  // main() answers these itself; they are never an output folder.
  if (arg == "--help" || arg == "--version") return;
  // A name ending in "/" is a folder whatever its second letter ("shared/"); "/" alone stays
  // the automatic switch it has always been.
  if (arg.size() > 1 && arg.back() == '/' && arg[0] != '/') {
    given = arg;
    state.OutputDir = Str(arg);
    return;
  }
  // A Unix folder such as /var/lib/zr7/ is not a switch, and its second letter means nothing.
  if (arg[0] == '/' && arg.find('/', 1) != std::string::npos) {
    given = arg;
    state.OutputDir = Str(arg);
    return;
  }
  if (arg[0] == '/') {
    state.AutoMode = 1;
  } else {
    given = arg;
    state.OutputDir = Str(arg);
  }
  if (arg.size() >= 2 && IsHelpChar(arg[1])) {
    HelpScreen();
    throw plat::ProgramExit{0};
  }
}

}  // namespace

void HelpScreen() {
  const uint8_t saved = plat::CurrentAttr();
  plat::SetAttr(0x0F);
  plat::ClearWindow();
  plat::MoveCursor(1, 1);
  plat::WriteStr(std::string(1920, static_cast<char>(0xB0)));

  OpenWindow(5, 2, 70, 23, kHelpTitle, 0x1A, 0x17, true);
  plat::SetAttr(kGrey);
  plat::ClearWindow();
  WriteHelpRows();
  WaitAck();
  plat::ClearWindow();
  WriteKeyRows();

  OpenWindow(45, 23, 75, 25, "", 0x1C, 0x70, false);
  plat::SetAttr(0x70);
  plat::ClearWindow();
  plat::WriteStr(kPressAnyKey);
  WaitAck();

  CloseWindow();
  CloseWindow();
  plat::SetAttr(saved);
  plat::ClearWindow();
  plat::WriteStr(" ");
  plat::WriteLine();
}

std::string ShellInit(SurveyState& state) {
  state.OutputDir.clear();
  state.AutoMode = 0;
  AutoStep = 0;
  std::string given;
  for (int i = 1; i <= 2; ++i) {
    const std::string arg = plat::ParamStr(i);
    if (arg.empty()) break;
    TakeArgument(arg, state, given);
  }
  return given;
}
