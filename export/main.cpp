// zr7-export: the surveys of one or more stations to CSV, Excel or SPSS.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "export/export.hpp"
#include "export/output_file.hpp"
#include "export/pg_source.hpp"
#include "export/pseudonym.hpp"
#include "export/sources.hpp"
#include "export/timefmt.hpp"
#include "platform/private_files.hpp"
#include "zr7_version.hpp"

namespace {

constexpr int kOk = 0;
constexpr int kDamaged = 1;
constexpr int kUsage = 2;

int Usage(const std::string& what) {
  std::fprintf(stderr, "zr7-export: %s\nTry 'zr7-export --help'.\n", what.c_str());
  return kUsage;
}

bool FormatOf(std::string name, zexp::Format& f) {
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Exports the surveys of ZR7 stations (protocol databases zr7.db and registers Zr7.dbf)\n"
      "to CSV, Excel (.xlsx), SPSS (.sav) or Stata (.dta).",
      "zr7-export"};
  app.set_version_flag("--version", std::string("zr7-export ") + ZR7_VERSION);

  std::vector<std::string> sources;
  std::string output, format, since, until, sex, keyFile;
  zexp::ExportOptions o;
  bool noProgress = false;
  std::vector<std::string> servers;
  app.add_option("SOURCE", sources, "station folder, zr7.db or Zr7.dbf");
  app.add_option("--from", servers,
                 "a central database: libpq connection string or service=NAME (repeatable)");
  app.add_option("-o,--output", output, "file to write; '-' is standard output (CSV)")->required();
  app.add_option("--format", format, "csv, xlsx, sav or dta (default: from the file name)");
  app.add_flag("--csv-plain", o.Csv.Plain, "CSV with commas and no byte-order mark");
  app.add_option("--since", since, "surveys started on or after this day (YYYY-MM-DD)");
  app.add_option("--until", until, "surveys started on or before this day (YYYY-MM-DD)");
  app.add_option("--station", o.Filter.Stations, "surveys of this station only (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--sex", sex, "surveys of men (М, M) or of women (Ж, F) only");
  app.add_option("--pseudonymise", keyFile,
                 "codes keyed by this file for the names, survey and station; no times, files "
                 "or workplace");
  std::vector<std::string> keep;
  app.add_option("--keep", keep, "pseudonymised, keep this column too (workplace)")
      ->check(CLI::IsMember({"workplace"}))
      ->allow_extra_args(false);
  app.add_flag("--skip-unreadable", o.SkipUnreadable,
               "export the sources that can be read when others cannot (exit code 1)");
  app.add_option("--lie-min", o.Limits.LieMin, "flag L at or above this (default 5)")
      ->check(CLI::Range(0, 10));
  app.add_option("--fast-median", o.Limits.FastMedianMs,
                 "flag a median response time below this many ms (default 1000)")
      ->check(CLI::Range(0, 3'600'000));
  app.add_option("--fast-total", o.Limits.FastTotalS,
                 "flag response times adding up to less than this many s (default 60)")
      ->check(CLI::Range(0, 86'400));
  app.add_option("--run-length", o.Limits.RunLength,
                 "flag this many identical answers in a row (default 15)")
      ->check(CLI::Range(2, 57));
  app.add_option("--retest-days", o.Limits.RetestDays,
                 "flag a person tested again within this many days (default 30)")
      ->check(CLI::Range(0, 36'500));
  app.add_flag("--no-progress", noProgress, "no progress bar");
  app.add_flag("--mixed-item-sets", o.MixedItemSets,
               "export surveys of different item sets into one table (item_set tells them apart)");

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
  for (const std::string& s : servers)
    if (std::string why; !zexp::CheckPgConnInfo(s, why)) return Usage("--from: " + why);

  o.Output = output;
  o.ShowProgress = !noProgress;
  o.Csv.Visible = output == "-" && ::isatty(STDOUT_FILENO);
  if (!format.empty()) {
    if (!FormatOf(format, o.OutFormat)) return Usage("unknown format '" + format + "'");
  } else if (output == "-") {
    o.OutFormat = zexp::Format::Csv;
  } else {
    auto dot = output.find_last_of('.');
    auto slash = output.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        !FormatOf(output.substr(dot + 1), o.OutFormat))
      return Usage("cannot tell the format from '" + output + "'; give --format");
  }
  int64_t day;
  if (!since.empty()) {
    if (!zexp::ParseDate(since, day)) return Usage("--since wants a day as YYYY-MM-DD");
    o.Filter.SinceDay = day;
  }
  if (!until.empty()) {
    if (!zexp::ParseDate(until, day)) return Usage("--until wants a day as YYYY-MM-DD");
    o.Filter.UntilDay = day;
  }
  if (!sex.empty()) {
    if (sex == "М" || sex == "м" || sex == "M" || sex == "m")
      o.Filter.Male = true;
    else if (sex == "Ж" || sex == "ж" || sex == "F" || sex == "f")
      o.Filter.Male = false;
    else
      return Usage("--sex wants М or Ж");
  }
  if (!keyFile.empty()) {
    std::string key, error;
    if (!zexp::LoadKey(keyFile, key, error)) return Usage("key file " + keyFile + ": " + error);
    o.Key = std::move(key);
  }

  zexp::Diagnostics d;
  zexp::SourceList list;
  std::vector<std::string> files;
  zexp::FindSources(sources, list, files, d);
  // Central databases hold protocols, which are read before any register.
  for (auto it = servers.rbegin(); it != servers.rend(); ++it)
    list.insert(list.begin(), zexp::MakePgSource(*it));
  zexp::ExportResult r = zexp::RunExport(list, files, o, d);
  if (!r.Written) {
    std::fprintf(stderr, "zr7-export: %s: %s\n", plat::VisibleText(output).c_str(),
                 r.Error.c_str());
    return kUsage;
  }
  if (d.SkippedCount > 0)
    std::fprintf(stderr, "zr7-export: %lld surveys exported, %lld skipped\n",
                 static_cast<long long>(r.Exported), static_cast<long long>(d.SkippedCount));
  if (!d.UnreadableSources.empty()) {
    std::string names;
    for (const std::string& s : d.UnreadableSources) names += (names.empty() ? "" : ", ") + s;
    std::fprintf(stderr, "zr7-export: skipped, cannot be read: %s\n",
                 plat::VisibleText(names).c_str());
  }
  return d.AnyDamage ? kDamaged : kOk;
}
