#include "results/report.hpp"

#include <string>

#include "platform/cp866.hpp"
#include "platform/datafile.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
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

std::vector<std::string> StationFiles() {
  const std::string& dir = Survey.OutputDir;
  return {plat::FindFileNoCase(dir + "Zr7.dbf"), plat::FindFileNoCase(dir + kArchiveName),
          plat::FindDataFile("zr7.int"), dir + "zr7.db", dir + "zr7.db-journal"};
}

PrintOutcome PrintResults() {
  PrintOutcome out;
  // Each step ends on its first failure with its file closed; the caller tells the operator.
  auto write = [&](PrintOutcome::Step step, plat::TextFile& f, bool sync) {
    try {
      WriteReport(f);
      plat::TextClose(f, sync);
      return true;
    } catch (const plat::RunError& e) {
      plat::TextCloseQuietly(f);
      out.Failed = step;
      out.Error = e.code;
      return false;
    }
  };
  plat::TextFile f;
  out.File = plat::LocalName(Survey.OutputName);  // typed on the station's keyboard
  if (int e = plat::TextRewrite(f, out.File, StationFiles())) {
    out.Failed = PrintOutcome::Step::Destination;
    out.Error = e;
    return out;
  }
  if (!write(PrintOutcome::Step::Destination, f, false)) return out;

  // The archive is only ever extended; the platform keeps it locked while we append.
  out.File = plat::FindFileNoCase(Survey.OutputDir + kArchiveName);
  if (int e = plat::TextAppend(f, out.File)) {
    out.Failed = PrintOutcome::Step::Archive;
    out.Error = e;
    return out;
  }
  write(PrintOutcome::Step::Archive, f, true);
  return out;
}
