#include "shell/form.hpp"

#include <string>
#include <string_view>

#include "console/editor.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
#include "platform/sound.hpp"
#include "shell/boxes.hpp"
#include "survey/state/state.hpp"

namespace {

constexpr uint8_t kPromptAttr = 0x1E;
constexpr uint8_t kTextAttr = 0x1F;
constexpr uint8_t kCtrlAttr = 0x1E;
constexpr uint8_t kColumn = 5;
constexpr uint8_t kNameLimit = 15;

constexpr auto kSurnamePrompt = "Введите Вашу фамилию          -->   "_cp;
constexpr auto kFirstNamePrompt = "Введите Ваше имя              -->   "_cp;
constexpr auto kPatronymicPrompt = "Введите Ваше отчество         -->   "_cp;
constexpr auto kSexPrompt = "Введите Ваш пол (М,Ж)         -->   "_cp;
constexpr auto kWorkplacePrompt = "Место работы                  -->   "_cp;
constexpr auto kYearPrompt = "Укажите Ваш год рождения      -->    "_cp;
static_assert(kSurnamePrompt.size() == 36 && kWorkplacePrompt.size() == 36);
static_assert(kYearPrompt.size() == 37);

constexpr uint8_t kYearRow = 18;
constexpr uint8_t kSexRow = 14;
constexpr int16_t kFirstYear = 1900;

// A refusal is said on the empty row under its field and cleared once the field is left.
void SayUnder(uint8_t fieldRow, std::string_view words) {
  plat::MoveCursor(kColumn, fieldRow + 1);
  plat::SetAttr(kPromptAttr);
  plat::WriteStr(words);
  for (int x = kColumn + static_cast<int>(words.size()); x <= 79; ++x) plat::WriteStr(" ");
}

void ClearUnder(uint8_t fieldRow) { SayUnder(fieldRow, {}); }

enum class Step { Next, Back };

// One text field until it is left: Enter or Esc move on (Esc with the text it came with), Up
// and Shift-Tab go back keeping what was typed, F1 shows the help and asks again.
Step AskText(std::string_view prompt, uint8_t row, uint8_t limit, std::string& value,
             void (*help)(), bool& escaped) {
  bool wantsHelp = false, back = false;
  for (;;) {
    EditField(prompt, kColumn, row, limit, kPromptAttr, kTextAttr, kCtrlAttr, escaped, value,
              wantsHelp, &back);
    if (back) return Step::Back;
    if (!wantsHelp) return Step::Next;
    help();
  }
}

// The year typed, when it is a whole number of accepted years.
bool ParseYear(std::string_view text, int16_t last, int16_t& year) {
  if (text.empty() || text.size() > 4) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < kFirstYear || v > last) return false;
  year = static_cast<int16_t>(v);
  return true;
}

}  // namespace

char NormaliseSex(std::string_view answer) {
  if (answer.size() != 1) return 0;
  switch (static_cast<uint8_t>(answer[0])) {
    case 0x8C:  // М
    case 0xAC:  // м
    case 0x9C:  // Ь: the Latin M key under the Russian layout
      return kSexMale;
    case 0x86:  // Ж
    case 0xA6:  // ж
    case 0x80:  // А: the Latin F key
      return kSexFemale;
    default:
      return 0;
  }
}

int16_t LastBirthYear() {
  int year = 0, month = 0, day = 0, weekday = 0;
  plat::GetDate(year, month, day, weekday);
  return static_cast<int16_t>(year < kFirstYear ? kFirstYear : year);
}

std::string BirthYearRangeText(int16_t last) {
  return "Год рождения - от 1900 до "_cp.str() + std::to_string(last);
}

void RespondentForm(std::string& surname, std::string& firstName, std::string& patronymic,
                    std::string& workplace, char& sex, int16_t& birthYear) {
  birthYear = 0;
  const uint8_t saved = plat::CurrentAttr();
  EditCyrillic = true;
  surname.clear();
  firstName.clear();
  patronymic.clear();
  workplace.clear();
  const int16_t lastYear = LastBirthYear();

  std::string sexText, yearText;
  int field = 0;
  while (field < 6) {
    bool escaped = false;
    Step step = Step::Next;
    switch (field) {
      case 0:
        step = AskText(kSurnamePrompt, 8, kNameLimit, surname, SurnameHelp, escaped);
        break;
      case 1:
        step = AskText(kFirstNamePrompt, 10, kNameLimit, firstName, FirstNameHelp, escaped);
        break;
      case 2:
        step = AskText(kPatronymicPrompt, 12, kNameLimit, patronymic, PatronymicHelp, escaped);
        break;
      case 3:
        step = AskText(kSexPrompt, kSexRow, 1, sexText, SexHelp, escaped);
        if (step == Step::Next) {
          sex = NormaliseSex(sexText);
          if (sex == 0) {
            RefusalTone();
            SayUnder(kSexRow, "Пол указывается одной буквой: М (мужской) или Ж (женский)"_cp);
            continue;
          }
          // The letter stored is the one shown, also for the Latin M and F keys.
          plat::MoveCursor(kColumn + static_cast<int>(kSexPrompt.size()), kSexRow);
          plat::SetAttr(kTextAttr);
          plat::WriteChar(static_cast<uint8_t>(sex));
          sexText.assign(1, sex);
        }
        ClearUnder(kSexRow);
        break;
      case 4:
        step = AskText(kWorkplacePrompt, 16, kNameLimit, workplace, WorkplaceHelp, escaped);
        break;
      case 5: {
        bool wantsHelp = false, back = false;
        EditField(kYearPrompt, kColumn, kYearRow, 4, kPromptAttr, kTextAttr, kTextAttr, escaped,
                  yearText, wantsHelp, &back);
        if (back) {
          step = Step::Back;
        } else if (wantsHelp) {
          BirthYearHelp(lastYear);
          continue;
        } else if (!ParseYear(yearText, lastYear, birthYear)) {
          RefusalTone();
          SayUnder(kYearRow, BirthYearRangeText(lastYear));
          continue;
        }
        ClearUnder(kYearRow);
        break;
      }
    }
    if (step == Step::Back) {
      if (field > 0) --field;
    } else {
      ++field;
    }
  }
  birthYear = static_cast<int16_t>(birthYear - 1900);

  plat::SetAttr(saved);
}
