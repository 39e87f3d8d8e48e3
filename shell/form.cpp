#include "shell/form.hpp"

#include <string_view>

#include "console/editor.hpp"
#include "platform/console.hpp"
#include "platform/cp866.hpp"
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

// Esc is not an answer of its own here: it just moves on to the next field.
void AskText(std::string_view prompt, uint8_t row, uint8_t limit, std::string& value,
             void (*help)()) {
  bool escaped = false;
  bool wantsHelp = false;
  for (;;) {
    EditField(prompt, kColumn, row, limit, kPromptAttr, kTextAttr, kCtrlAttr, escaped, value,
              wantsHelp);
    if (!wantsHelp) return;
    help();
  }
}

}  // namespace

char NormaliseSex(std::string_view answer) {
  if (answer.empty()) return kSexFemale;
  switch (static_cast<uint8_t>(answer[0])) {
    case 0x76:
    case 0x56:
    case 0x8C:
    case 0xAC:
    case 0x6D:
    case 0x4D:
      return kSexMale;
    default:
      return kSexFemale;
  }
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

  AskText(kSurnamePrompt, 8, kNameLimit, surname, SurnameHelp);
  AskText(kFirstNamePrompt, 10, kNameLimit, firstName, FirstNameHelp);
  AskText(kPatronymicPrompt, 12, kNameLimit, patronymic, PatronymicHelp);

  std::string answer;
  AskText(kSexPrompt, 14, 1, answer, SexHelp);
  sex = NormaliseSex(answer);

  AskText(kWorkplacePrompt, 16, kNameLimit, workplace, WorkplaceHelp);

  birthYear = 1991;
  bool escaped = false;
  bool wantsHelp = false;
  for (;;) {
    EditInteger(kYearPrompt, kColumn, 18, 4, kPromptAttr, kTextAttr, 1900, 1999, escaped, birthYear,
                wantsHelp);
    if (!wantsHelp) break;
    BirthYearHelp();
  }
  birthYear = static_cast<int16_t>(birthYear - 1900);

  plat::SetAttr(saved);
}
