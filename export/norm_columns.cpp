// The columns of applied local norms: T, percentile rank and the 90 % interval of each scale.
#include <charconv>

#include "export/table.hpp"
#include "export/timefmt.hpp"

namespace zexp {

namespace {
// NormColumns and NormCells both walk this array, which keeps headings and values in step.
// kScaleLetter is indexed by the enum's value, so its order must follow the enum.
constexpr norms::Scale kScales[] = {norms::Scale::E, norms::Scale::N, norms::Scale::L};
const char* const kScaleLetter[] = {"Е", "Н", "Д"};
}  // namespace

// Gives -1 when the age cannot be told. Otherwise it is a difference of years in the station's
// local time, whatever the birthday: a start at 22:30 UTC on 31 December 2023 with an offset of
// 180 minutes falls in 2024, so birth year 2000 gives 24.
int AgeAtSurvey(const SurveyRow& row) {
  if (!row.HasTimes || row.BirthYear <= 0) return -1;
  std::string local = FormatDateTime(row.StartedUtcMs + row.UtcOffsetMin * int64_t{60'000});
  int year = 0;
  std::from_chars(local.data(), local.data() + 4, year);
  return year - row.BirthYear;
}

void Table::NormColumns() {
  for (norms::Scale s : kScales) {
    std::string n(norms::ScaleName(s)), letter = kScaleLetter[static_cast<int>(s)];
    Add(n + "_T", letter + ": T по местным нормам", Kind::Decimal, Measure::Scale, 6, nullptr,
        false, 1);
    Add(n + "_pr", letter + ": процентильный ранг по местным нормам", Kind::Decimal, Measure::Scale,
        6, nullptr, false, 1);
    Add(n + "_T_lo90", letter + ": T, нижняя граница 90 % интервала", Kind::Decimal, Measure::Scale,
        6, nullptr, false, 1);
    Add(n + "_T_hi90", letter + ": T, верхняя граница 90 % интервала", Kind::Decimal,
        Measure::Scale, 6, nullptr, false, 1);
  }
  Add("norm_group", "Группа местных норм (пол, возраст)", Kind::Text, Measure::Nominal, 20);
}

// Requires options_.Norms to be set, and pushes 13 cells in the order of NormColumns: four for
// each scale, then the group.
void Table::NormCells(const SurveyRow& row, std::vector<Cell>& out) const {
  const norms::Norms& n = *options_.Norms;
  const char* sex = row.Male ? "М" : "Ж";
  int age = AgeAtSurvey(row);
  std::string group;
  for (norms::Scale s : kScales) {
    int raw = s == norms::Scale::E ? row.E : s == norms::Scale::N ? row.N : row.L;
    auto r = norms::Apply(n, s, sex, age, raw);
    if (!r) {
      // Four empty cells hold the place of a scale without norms, so later values stay under their
      // headings.
      out.insert(out.end(), 4, Cell{});
      continue;
    }
    out.push_back(RealCell(r->t));
    out.push_back(RealCell(r->pr));
    out.push_back(RealCell(r->t_lo90));
    out.push_back(RealCell(r->t_hi90));
    // The first scale that has norms names the group for the whole row.
    if (group.empty())
      group = r->group->sex + " " +
              (r->group->fell_back ? std::string(norms::kAllAges) + " (" + r->group->band + " < " +
                                         std::to_string(n.min_group) + ")"
                                   : r->group->band);
  }
  out.push_back(group.empty() ? Cell{} : TextCell(group));
}

}  // namespace zexp
