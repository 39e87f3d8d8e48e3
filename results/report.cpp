#include "results/report.hpp"

#include <string>

#include "platform/cp866.hpp"
#include "platform/errors.hpp"
#include "results/dateline.hpp"
#include "results/map.hpp"
#include "survey/state/state.hpp"

namespace {

constexpr auto kArchiveName = "zr7.dat";
constexpr auto kDateIndent = "    ";
constexpr auto kMethod = "  методика ТЕСТ АЙЗЕНКА "_cp;
constexpr auto kNameIndent = "        ";
constexpr auto kWorkplace = "        Место работы, учебы :"_cp;
constexpr auto kBirthYear = "        Год рождения : 19"_cp;

std::string TwoDigits(int v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

void WriteReport(plat::TextFile& f) {
  const SurveyState& s = Survey;
  plat::TextWrite(f, kDateIndent);
  plat::TextWrite(f, DateLine());
  plat::TextWrite(f, kMethod);
  plat::TextWriteLine(f);
  plat::TextWriteLine(f);
  plat::TextWrite(f, kNameIndent);
  plat::TextWrite(f, s.Surname);
  plat::TextWrite(f, " ");
  plat::TextWrite(f, s.FirstName);
  plat::TextWrite(f, " ");
  plat::TextWrite(f, s.Patronymic);
  plat::TextWriteLine(f);
  plat::TextWrite(f, kWorkplace);
  plat::TextWrite(f, s.Workplace);
  plat::TextWriteLine(f);
  plat::TextWrite(f, kBirthYear);
  plat::TextWrite(f, TwoDigits(s.BirthYear));
  for (int i = 0; i < 4; ++i) plat::TextWriteLine(f);
  WriteEysenckMap(f);
}

void PrintResults() {
  plat::TextFile f;
  const std::string& dest = Survey.OutputName;
  if (int e = plat::TextRewrite(f, dest)) plat::Fail(e, "open", dest);
  WriteReport(f);
  plat::TextClose(f);

  // The archive is only ever extended; the platform keeps it locked while we append.
  std::string archive = plat::FindFileNoCase(Survey.OutputDir + kArchiveName);
  if (int e = plat::TextAppend(f, archive)) plat::Fail(e, "open", archive);
  WriteReport(f);
  plat::TextClose(f, true);
}
