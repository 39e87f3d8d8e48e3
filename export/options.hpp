// The options zr7-export and zr7-report share: the filters and the validity thresholds, with
// the same names, ranges and words in both.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

#include "export/export.hpp"
#include "platform/utc.hpp"

namespace zexp {

// What the filter options were given as, before they are checked.
struct FilterText {
  std::string Since, Until, Sex;
};

// CLI11 keeps references to text and f and fills them while parsing, so both must outlive the
// parse. Stations go straight into f; the days and the sex wait in text for ReadFilters, which is
// called after it.
inline void AddFilterOptions(CLI::App& app, FilterText& text, Filters& f) {
  app.add_option("--since", text.Since, "surveys started on or after this day (YYYY-MM-DD)");
  app.add_option("--until", text.Until, "surveys started on or before this day (YYYY-MM-DD)");
  // One value per occurrence; otherwise a list option would also take the words that follow it.
  app.add_option("--station", f.Stations, "surveys of this station only (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--sex", text.Sex, "surveys of men (М, M) or of women (Ж, F) only");
}

// False and the complaint when a filter option is malformed.
inline bool ReadFilters(const FilterText& text, Filters& f, std::string& error) {
  int64_t day;
  // An empty text means the option was not given, and f keeps what it had. A bad --until leaves a
  // good --since already in f, so use f only after true.
  if (!text.Since.empty()) {
    if (!plat::ParseDateText(text.Since, day))
      return error = "--since wants a day as YYYY-MM-DD", false;
    f.SinceDay = day;
  }
  if (!text.Until.empty()) {
    if (!plat::ParseDateText(text.Until, day))
      return error = "--until wants a day as YYYY-MM-DD", false;
    f.UntilDay = day;
  }
  const std::string& sex = text.Sex;
  if (sex.empty()) return true;
  // The Cyrillic М and the Latin M look alike but differ in bytes, so both are listed.
  if (sex == "М" || sex == "м" || sex == "M" || sex == "m")
    f.Male = true;
  else if (sex == "Ж" || sex == "ж" || sex == "F" || sex == "f")
    f.Male = false;
  else
    return error = "--sex wants М or Ж", false;
  return true;
}

inline void AddThresholdOptions(CLI::App& app, Thresholds& t) {
  // L goes up to 9, so 10 flags nobody and 0 flags every survey.
  app.add_option("--lie-min", t.LieMin, "flag L at or above this (default 5)")
      ->check(CLI::Range(0, 10));
  app.add_option("--fast-median", t.FastMedianMs,
                 "flag a median response time below this many ms (default 1000)")
      ->check(CLI::Range(0, 3'600'000));
  app.add_option("--fast-total", t.FastTotalS,
                 "flag response times adding up to less than this many s (default 60)")
      ->check(CLI::Range(0, 86'400));
  app.add_option("--run-length", t.RunLength,
                 "flag this many identical answers in a row (default 15)")
      ->check(CLI::Range(2, 57));
  app.add_option("--retest-days", t.RetestDays,
                 "flag a person tested again within this many days (default 30)")
      ->check(CLI::Range(0, 36'500));
}

}  // namespace zexp
