// zr7-report: the psychologist's one-page PDF report of a survey, or a group report.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "export/inventory.hpp"
#include "export/options.hpp"
#include "export/output_file.hpp"
#include "export/pg_source.hpp"
#include "export/sources.hpp"
#include "platform/terminal/printer.hpp"
#include "report/report.hpp"
#include "zr7_version.hpp"

namespace {

// The exporter's exit codes: a damaged source is 1, anything refused is 2.
constexpr int kOk = 0;
constexpr int kDamaged = 1;
constexpr int kRefused = 2;

// For requests that were understood but can't be met; returning the code lets main report and
// leave in one statement.
int Refuse(const std::string& what) {
  std::fprintf(stderr, "zr7-report: %s\n", what.c_str());
  return kRefused;
}

// Same exit code as Refuse, but for mistakes on the command line, so it points to the help.
int Usage(const std::string& what) {
  std::fprintf(stderr, "zr7-report: %s\nTry 'zr7-report --help'.\n", what.c_str());
  return kRefused;
}

// On failure error holds the reason without the file name, which the caller puts in front. Each
// comma expression sets the error and then yields false.
bool ReadNorms(const std::string& file, norms::Norms& n, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return error = "cannot be read", false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return error = "cannot be read", false;
  return norms::Parse(text, n, error);
}

// The PDF to the spooler's default destination, as it is.
bool Print(const std::string& pdf, std::string& error) {
  plat::term::CupsPrinter printer;
  using Doc = plat::term::CupsPrinter::Document;
  if (printer.Open(Doc::Pdf, "zr7-report") != 0)
    return error = "no print service or no default printer", false;
  // Close runs only after a successful write, and its result counts too: the report is printed
  // only when both return 0.
  if (printer.WriteRaw(pdf) != 0 || printer.Close() != 0)
    return error = "the printer " + printer.Destination() + " did not take the report", false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Writes the psychologist's report of ZR7 surveys as PDF: one A4 page per survey (results\n"
      "with norms, profile, circle, validity, retest, item protocol, interpretation), or one\n"
      "group page for many surveys.",
      "zr7-report"};
  app.set_version_flag("--version", std::string("zr7-report ") + ZR7_VERSION);

  std::vector<std::string> sources, servers;
  std::string output, normsFile;
  zrep::Selection sel;
  bool last = false, all = false, group = false, print = false;
  zexp::Thresholds limits;
  zexp::FilterText filterText;
  app.add_option("SOURCE", sources, "station folder or zr7.db");
  app.add_option("--from", servers,
                 "a central database: libpq connection string or service=NAME (repeatable)");
  auto* survey = app.add_option("--survey", sel.Id, "the survey with this id");
  auto* lastOpt = app.add_flag("--last", last, "the latest survey");
  auto* person = app.add_option("--respondent", sel.Respondent,
                                "every survey of this person: \"Фамилия Имя [Отчество]\"");
  auto* allOpt = app.add_flag("--all", all, "every survey the filters keep");
  // These three calls cover all six pairs of the four selectors, so at most one of them can be
  // given.
  survey->excludes(lastOpt, person, allOpt);
  lastOpt->excludes(person, allOpt);
  person->excludes(allOpt);
  app.add_flag("--group", group, "one group page over the chosen surveys instead");
  zexp::AddFilterOptions(app, filterText, sel.Filter);
  app.add_option("--norms", normsFile, "local norms (zr7-export --norms) for T and percentiles");
  zexp::AddThresholdOptions(app, limits);
  app.add_option("-o,--output", output, "the PDF file to write");
  app.add_flag("--print", print, "send the PDF to the default printer");

  // The help and version exceptions derive from ParseError, so they must be caught first;
  // otherwise --help would end as a usage error with code 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }

  if (sources.empty() && servers.empty()) return Usage("give a SOURCE or --from");
  zexp::InstallCleanup();
  // Both outputs may be given together; only the lack of both is refused.
  if (output.empty() && !print) return Usage("give -o FILE or --print");
  // Counting occurrences tells an option that was given with an empty value from one that was not
  // given.
  if (!survey->count() && !last && !person->count() && !all)
    return Usage("choose the surveys: --survey ID, --last, --respondent NAME or --all");
  if (sel.Respondent.find_first_not_of(' ') == std::string::npos && person->count())
    return Usage("--respondent wants a surname and a first name");
  if (std::string why; !zexp::ReadFilters(filterText, sel.Filter, why)) return Usage(why);
  for (const std::string& s : servers)
    if (std::string why; !zexp::CheckPgConnInfo(s, why)) return Usage("--from: " + why);
  // Exactly one selector is set by now, so the order of these tests doesn't matter, and All is
  // what remains.
  sel.What = survey->count()   ? zrep::Selection::Kind::Survey
             : last            ? zrep::Selection::Kind::Last
             : person->count() ? zrep::Selection::Kind::Respondent
                               : zrep::Selection::Kind::All;

  // Options keeps a pointer to this object, so it must live until the PDF is drawn. Without
  // --norms the pointer isn't set here, and the item set check below is skipped.
  norms::Norms n;
  zrep::Options o;
  o.Limits = limits;
  if (!normsFile.empty()) {
    if (std::string why; !ReadNorms(normsFile, n, why))
      return Refuse("norms " + normsFile + ": " + why);
    o.Norms = &n;
    o.NormsFile = normsFile;
  }

  // Shared by the source search and the collecting; its damage flag decides the exit code at the
  // end.
  zexp::Diagnostics d;
  d.Program = "zr7-report";
  d.Verb = "read";
  zexp::SourceList list;
  std::vector<std::string> files;
  // A missing source would make the report silently incomplete.
  if (!zexp::FindSources(sources, list, files, d)) return kRefused;
  if (!output.empty() && output != "-") {
    std::error_code ec;
    // Resolving links and dot segments lets different spellings of one path compare equal:
    // "x/../zr7.db" and "zr7.db" give the same string. The weak form also accepts a file that
    // doesn't exist yet, which is usual for an output.
    const std::string out = std::filesystem::weakly_canonical(output, ec).string();
    if (std::find(files.begin(), files.end(), out) != files.end())
      return Refuse(output + ": the report would replace a source");
  }
  // Servers go before the files in command line order. Inserting at the front reverses the order,
  // hence the backward walk: for servers A, B and file S the list grows from S to B, S and then A,
  // B, S.
  for (auto it = servers.rbegin(); it != servers.rend(); ++it)
    list.insert(list.begin(), zexp::MakePgSource(*it));

  zrep::Collected c = zrep::Collect(list, sel, limits, d);
  if (c.Pages.empty()) {
    // The damage already told is the reason; otherwise say what was not found.
    if (d.AnyDamage) return kDamaged;
    switch (sel.What) {
      case zrep::Selection::Kind::Survey:
        return Refuse("no survey " + sel.Id + " in the sources");
      case zrep::Selection::Kind::Respondent:
        return Refuse("no survey of " + sel.Respondent + " in the sources");
      // Last and All name nothing that the message could repeat.
      default:
        return Refuse("no survey in the sources");
    }
  }
  // One page whose item set doesn't fit the norms refuses the whole report, before anything is
  // drawn or written.
  if (o.Norms)
    for (const zrep::Page& p : c.Pages) {
      // A survey that names no set showed the built-in texts.
      zexp::ItemSetId set = zexp::ItemSetIdOf(p.Row);
      if (!set.Known()) set = {zexp::BuiltinItemSet().Name, zexp::BuiltinItemSet().Sha256};
      if (std::string why; !norms::SameItemSet(n, set.Name, set.Sha256, why))
        return Refuse("norms " + normsFile + ": " + why);
    }
  // A missing file gives an empty text here and doesn't stop the report.
  o.Interpretation = zrep::ReadInterpretation();

  std::string pdf = group ? zrep::GroupPdf(c.Pages, o) : zrep::SurveyPdf(c.Pages, o);
  // An empty result is the sign of failure, so it must not reach the file or the printer.
  if (pdf.empty()) return Refuse("the PDF could not be drawn");
  if (!output.empty())
    if (std::string why; !zrep::WriteWhole(output, pdf, why)) return Refuse(output + ": " + why);
  // Printing comes after writing, so a refused print ends with code 2 although the output has
  // already been written.
  if (print)
    if (std::string why; !Print(pdf, why)) return Refuse(why);
  // Damage beside usable surveys doesn't hold the report back; it is delivered, and code 1 tells
  // the caller that something was damaged.
  return d.AnyDamage ? kDamaged : kOk;
}
