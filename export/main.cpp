// zr7-export: the surveys of one or more stations to CSV, Excel or SPSS.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "export/export.hpp"
#include "export/norms.hpp"
#include "export/options.hpp"
#include "export/output_file.hpp"
#include "export/pg_source.hpp"
#include "export/pseudonym.hpp"
#include "export/sources.hpp"
#include "export/timefmt.hpp"
#include "platform/private_files.hpp"
#include "zr7_version.hpp"

namespace {

constexpr int kOk = 0;
// The output was written, but something was damaged along the way. kUsage also covers a run that
// could not write its output.
constexpr int kDamaged = 1;
constexpr int kUsage = 2;

// Returns the exit code, so that main can report a mistake and leave in one statement.
int Usage(const std::string& what) {
  std::fprintf(stderr, "zr7-export: %s\nTry 'zr7-export --help'.\n", what.c_str());
  return kUsage;
}

// Case does not matter: "XLSX" and "xlsx" give the same format. An unknown name leaves f as it
// was.
bool FormatOf(std::string name, zexp::Format& f) {
  // The unsigned char parameter matters because tolower is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::pair<const char*, zexp::Format> kFormats[] = {{"csv", zexp::Format::Csv},
                                                                  {"xlsx", zexp::Format::Xlsx},
                                                                  {"sav", zexp::Format::Sav},
                                                                  {"dta", zexp::Format::Dta}};
  for (auto& [n, v] : kFormats)
    if (name == n) return f = v, true;
  return false;
}

// A norms file is a few kilobytes; anything far larger is not one.
bool ReadSmallFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error = "cannot open", false;
  constexpr std::size_t kMax = 1 << 20;
  // The buffer is one byte longer than the limit, so a file of exactly 1,048,576 bytes passes
  // while a longer one fills the extra byte and is refused, without reading the rest.
  text.assign(kMax + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the fail and end-of-file bits, which is the normal case
  // here, so bad() is the test for a real read error.
  if (in.bad()) return error = "cannot be read", false;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMax) return error = "too large for a norms file", false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Exports the surveys of ZR7 stations (protocol databases zr7.db and registers Zr7.dbf)\n"
      "to CSV, Excel (.xlsx), SPSS (.sav) or Stata (.dta).",
      "zr7-export"};
  app.set_version_flag("--version", std::string("zr7-export ") + ZR7_VERSION);

  std::vector<std::string> sources;
  std::string output, format, keyFile;
  zexp::ExportOptions o;
  bool noProgress = false;
  std::vector<std::string> servers;
  app.add_option("SOURCE", sources, "station folder, zr7.db or Zr7.dbf");
  app.add_option("--from", servers,
                 "a central database: libpq connection string or service=NAME (repeatable)");
  app.add_option("-o,--output", output, "file to write; '-' is standard output (CSV)");
  app.add_option("--format", format, "csv, xlsx, sav or dta (default: from the file name)");
  app.add_flag("--csv-plain", o.Csv.Plain, "CSV with commas and no byte-order mark");
  // Parsing leaves the filters here as typed. ReadFilters turns them into o.Filter later, where a
  // wrong value can be reported through Usage.
  zexp::FilterText filterText;
  zexp::AddFilterOptions(app, filterText, o.Filter);
  app.add_flag("--include-abandoned", o.Filter.IncludeAbandoned,
               "abandoned surveys too, with the item they stopped at (abandoned_at)");
  app.add_option("--pseudonymise", keyFile,
                 "codes keyed by this file for the names, survey and station; no times, files "
                 "or workplace");
  std::vector<std::string> keep;
  // A vector option would otherwise go on taking the words after it, so in "--keep workplace
  // station1" the SOURCE would be swallowed. With extra arguments off, --keep takes one value each
  // time it is given.
  app.add_option("--keep", keep, "pseudonymised, keep this column too (workplace)")
      ->check(CLI::IsMember({"workplace"}))
      ->allow_extra_args(false);
  app.add_flag("--skip-unreadable", o.SkipUnreadable,
               "export the sources that can be read when others cannot (exit code 1)");
  zexp::AddThresholdOptions(app, o.Limits);
  app.add_flag("--no-progress", noProgress, "no progress bar");
  app.add_option("--progress-after", o.ProgressAfterMs,
                 "show the progress bar once the export has run this many ms (default 500)")
      ->check(CLI::Range(0, 86'400'000));
  app.add_flag("--mixed-item-sets", o.MixedItemSets,
               "export surveys of different item sets into one table (item_set tells them apart)");

  // The analyst's tables, the codebook and local norms.
  bool keyed = false, longTable = false, quiet = false;
  std::string applyNorms;
  app.add_flag("--keyed", keyed, "item columns k1..k57: 1 where the answer is the keyed one");
  app.add_flag("--long", longTable, "one row per survey and item")->excludes("--keyed");
  app.add_option("--codebook", o.CodebookFile, "write the codebook (Markdown) to this file");
  app.add_flag("--summary", o.Summary,
               "print N, mean, SD, KR-20 with its 95 % interval, item-total correlations and "
               "flag counts per scale and sex");
  app.add_option("--norms", o.NormsOut, "build local norms from the surveys into this file");
  app.add_flag("--norms-with-flagged", o.NormsWithFlagged,
               "build the norms from flagged surveys too");
  app.add_option("--min-group", o.MinGroup, "smallest group with norms of its own (default 30)")
      ->check(CLI::Range(2, 1'000'000));
  app.add_option("--apply-norms", applyNorms,
                 "add T, percentile rank and 90 % interval from this norms file");
  app.add_flag("-q,--quiet", quiet, "no line on success");

  // Help and version requests arrive as exceptions derived from ParseError, so they must be caught
  // before it, or asking for help would end as a usage error.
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
  if (!keep.empty() && keyFile.empty()) return Usage("--keep goes with --pseudonymise");
  o.KeepWorkplace = !keep.empty();
  zexp::InstallCleanup();
  // A run without a table is valid as long as it produces something else: a codebook, norms or a
  // summary.
  if (output.empty() && o.CodebookFile.empty() && o.NormsOut.empty() && !o.Summary)
    return Usage("--output is required (or --codebook, --norms or --summary alone)");
  o.WriteTable = !output.empty();
  o.Layout = keyed ? zexp::Shape::Keyed : longTable ? zexp::Shape::Long : zexp::Shape::Wide;
  // The norms file is read and parsed before the sources are looked for, so a bad one ends the run
  // before any survey is read.
  if (!applyNorms.empty()) {
    std::string text, error;
    if (!ReadSmallFile(applyNorms, text, error))
      return Usage("--apply-norms " + applyNorms + ": " + error);
    norms::Norms n;
    if (!norms::Parse(text, n, error)) return Usage(applyNorms + ": " + error);
    o.NormsIn = std::move(n);
    o.NormsInFile = applyNorms;
  }
  for (const std::string& s : servers)
    if (std::string why; !zexp::CheckPgConnInfo(s, why)) return Usage("--from: " + why);

  o.Output = output;
  o.ShowProgress = !noProgress;
  // Set only when the CSV goes to a terminal. Output redirected to a file or a pipe does not get
  // this style.
  o.Csv.Visible = output == "-" && ::isatty(STDOUT_FILENO);
  // An explicit --format wins over the file name. Without a table the format falls to CSV, so that
  // the missing name is not taken for one without an extension.
  if (!format.empty()) {
    if (!FormatOf(format, o.OutFormat)) return Usage("unknown format '" + format + "'");
  } else if (output == "-" || output.empty()) {
    o.OutFormat = zexp::Format::Csv;
  } else {
    auto dot = output.find_last_of('.');
    auto slash = output.find_last_of('/');
    // A dot before the last slash belongs to a folder: "out.d/table" has its dot at 3 and its
    // slash at 5, so no extension is taken from it and --format is asked for.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        !FormatOf(output.substr(dot + 1), o.OutFormat))
      return Usage("cannot tell the format from '" + output + "'; give --format");
  }
  if (std::string why; !zexp::ReadFilters(filterText, o.Filter, why)) return Usage(why);

  if (!keyFile.empty()) {
    std::string key, error;
    if (!zexp::LoadKey(keyFile, key, error)) return Usage("key file " + keyFile + ": " + error);
    o.Key = std::move(key);
  }

  zexp::Diagnostics d;
  zexp::SourceList list;
  std::vector<std::string> files;
  // Files are listed first, then the databases are put in front of them. Walking the servers
  // backwards keeps their order: "--from A --from B" gives A, B, then the files. The order has an
  // effect, because a survey found in several sources belongs to the earliest.
  zexp::FindSources(sources, list, files, d);
  // Central databases hold protocols, which are read before any register.
  for (auto it = servers.rbegin(); it != servers.rend(); ++it)
    list.insert(list.begin(), zexp::MakePgSource(*it));
  zexp::ExportResult r = zexp::RunExport(list, files, o, d);
  // File names may hold control characters, so the error goes through VisibleText before it
  // reaches the terminal. The exit code is the one for usage errors.
  if (!r.Written) {
    std::fprintf(stderr, "zr7-export: %s\n", plat::VisibleText(r.Error).c_str());
    return kUsage;
  }
  // Standard output carries the table when it goes there; the summary and the line go aside.
  std::FILE* say = output == "-" ? stderr : stdout;
  // This goes to say rather than stdout, because with "-" a summary line in the middle of the CSV
  // would spoil the table.
  if (o.Summary) std::fputs(r.SummaryText.c_str(), say);
  // Skipped surveys and unreadable sources are reported on standard error even with --quiet, which
  // silences just the success line below.
  if (d.SkippedCount > 0)
    std::fprintf(stderr, "zr7-export: %lld surveys exported, %lld skipped\n",
                 static_cast<long long>(r.Exported), static_cast<long long>(d.SkippedCount));
  if (!d.UnreadableSources.empty()) {
    std::string names;
    for (const std::string& s : d.UnreadableSources) names += (names.empty() ? "" : ", ") + s;
    std::fprintf(stderr, "zr7-export: skipped, cannot be read: %s\n",
                 plat::VisibleText(names).c_str());
  }
  if (!quiet) {
    // Collects the names of what was written. With --summary alone it stays empty, and the line
    // then ends after the count, without " to ".
    std::string where = o.WriteTable ? (output == "-" ? "standard output" : output) : "";
    for (const std::string& f : {o.CodebookFile, o.NormsOut})
      if (!f.empty()) where += (where.empty() ? "" : ", ") + f;
    std::fprintf(say, "zr7-export: %lld surveys written%s%s\n", static_cast<long long>(r.Exported),
                 where.empty() ? "" : " to ", where.c_str());
  }
  // Damage changes the exit code even though the output was written, so a script can tell a
  // partial export from a full one.
  return d.AnyDamage ? kDamaged : kOk;
}
