/*
 * Copies form particulars into a protocol; the single Sex byte becomes a string for conversion,
 * and BirthYear 91 gives 1991.
 */
#include "survey/state/state.hpp"

#include "platform/cp866.hpp"

void TakeParticulars(Protocol& p, const SurveyState& form) {
  p.Surname = cp866::ToUtf8(form.Surname);
  p.FirstName = cp866::ToUtf8(form.FirstName);
  p.Patronymic = cp866::ToUtf8(form.Patronymic);
  p.Workplace = cp866::ToUtf8(form.Workplace);
  p.Sex = cp866::ToUtf8(std::string(1, form.Sex));
  p.BirthYear = 1900 + form.BirthYear;
}
