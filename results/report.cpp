#include "results/report.hpp"

#include <string>

#include "platform/cp866.hpp"
#include "platform/datafile.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "results/dateline.hpp"
#include "results/map.hpp"

namespace {

constexpr auto kArchiveName = "zr7.dat";
constexpr auto kDateIndent = "    ";
constexpr auto kMethod = "  методика ТЕСТ АЙЗЕНКА "_cp;
constexpr auto kNameIndent = "        ";
constexpr auto kWorkplace = "        Место работы, учебы :"_cp;
constexpr auto kBirthYear = "        Год рождения : "_cp;

std::string TwoDigits(int v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

void WriteReport(plat::TextFile& f, const Protocol& p) {
  // The report keeps CP866 exactly as the form stored it.
  plat::TextWrite(f, kDateIndent);
  plat::TextWrite(f, DateLine());
  plat::TextWrite(f, kMethod);
  plat::TextWriteLine(f);
  plat::TextWriteLine(f);
  plat::TextWrite(f, kNameIndent);
  plat::TextWrite(f, cp866::GlyphsFromUtf8(p.Surname));
  plat::TextWrite(f, " ");
  plat::TextWrite(f, cp866::GlyphsFromUtf8(p.FirstName));
  plat::TextWrite(f, " ");
  plat::TextWrite(f, cp866::GlyphsFromUtf8(p.Patronymic));
  plat::TextWriteLine(f);
  plat::TextWrite(f, kWorkplace);
  plat::TextWrite(f, cp866::GlyphsFromUtf8(p.Workplace));
  plat::TextWriteLine(f);
  plat::TextWrite(f, kBirthYear);
  // The twentieth century keeps its two typed digits after "19"; later years print in full.
  if (p.BirthYear >= 1900 && p.BirthYear <= 1999)
    plat::TextWrite(f, "19" + TwoDigits(p.BirthYear - 1900));
  else
    plat::TextWrite(f, std::to_string(p.BirthYear));
  for (int i = 0; i < 4; ++i) plat::TextWriteLine(f);
  WriteEysenckMap(f, p);
}

std::vector<std::string> StationFiles(const std::string& dir) {
  return {plat::FindFileNoCase(dir + "Zr7.dbf"), plat::FindFileNoCase(dir + kArchiveName),
          plat::FindDataFile("zr7.int"), dir + "zr7.db", dir + "zr7.db-journal"};
}

namespace {

// Writes the report and closes the file; the error code of the first failure, with the file
// closed, or 0.
int WriteAndClose(plat::TextFile& f, const Protocol& p, bool sync) {
  try {
    WriteReport(f, p);
    plat::TextClose(f, sync);
    return 0;
  } catch (const plat::RunError& e) {
    plat::TextCloseQuietly(f);
    return e.code;
  }
}

}  // namespace

SinkResult ArchiveSink::Store(const Protocol& p) {
  SinkResult r;
  error_ = 0;
  // The archive is only ever extended; the platform keeps it locked while we append.
  r.File = plat::FindFileNoCase(p.OutputDir + kArchiveName);
  plat::TextFile f;
  error_ = plat::TextAppend(f, r.File);
  if (!error_) error_ = WriteAndClose(f, p, true);
  if (error_) {
    r.What = SinkResult::Outcome::Failed;
    r.Reason = cp866::ToUtf8(plat::ErrorWords(error_));
  }
  return r;
}

PrintOutcome PrintResults(const Protocol& p, const std::string& outputName) {
  PrintOutcome out;
  // Each step ends on its first failure with its file closed; the caller tells the operator.
  plat::TextFile f;
  out.File = plat::LocalName(outputName);  // typed on the station's keyboard
  if (int e = plat::TextRewrite(f, out.File, StationFiles(p.OutputDir))) {
    out.Failed = PrintOutcome::Step::Destination;
    out.Error = e;
    return out;
  }
  if (int e = WriteAndClose(f, p, false)) {
    out.Failed = PrintOutcome::Step::Destination;
    out.Error = e;
    return out;
  }
  ArchiveSink archive;
  SinkResult stored = archive.Store(p);
  out.File = stored.File;
  if (!stored.Ok()) {
    out.Failed = PrintOutcome::Step::Archive;
    out.Error = archive.Error();
  }
  return out;
}
