// One export: read every source twice (first to find each survey once and to learn who was
// tested when, then to write), with filters and validity flags, into one output file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/norms.hpp"
#include "export/source.hpp"
#include "export/validity.hpp"
#include "export/writer.hpp"

namespace zexp {

struct Filters {
  std::optional<int64_t> SinceDay, UntilDay;  // local day of the start, days since 1970
  std::vector<std::string> Stations;          // empty: all
  std::optional<bool> Male;
  bool IncludeAbandoned = false;  // abandoned surveys too, marked as such
};

// Whether a survey passes the filters.
bool KeepByFilters(const SurveyRow& row, const Filters& f);

struct ExportOptions {
  std::string Output;  // "-" is standard output (CSV only)
  Format OutFormat = Format::Csv;
  CsvStyle Csv;
  Filters Filter;
  Thresholds Limits;
  std::optional<std::string> Key;  // pseudonymise with this key
  bool KeepWorkplace = false;      // pseudonymised, yet with the workplace
  bool SkipUnreadable = false;     // export what can be read when a source cannot be
  bool ShowProgress = true;
  int ProgressAfterMs = 500;  // the bar shows once the export has run this long

  bool WriteTable = true;  // false: only the codebook, summary or norms are wanted
  Shape Layout = Shape::Wide;
  std::string CodebookFile;       // Markdown; empty: none
  bool Summary = false;           // on standard output, and as a sheet in XLSX
  std::string NormsOut;           // build local norms into this file
  bool NormsWithFlagged = false;  // from flagged surveys too
  int MinGroup = norms::kDefaultMinGroup;
  std::optional<norms::Norms> NormsIn;  // applied to every survey
  std::string NormsInFile;
  bool MixedItemSets = false;  // surveys of different item sets in one table
};

struct ExportResult {
  int64_t Exported = 0;
  int64_t Merged = 0;  // rows found again in another source, or register rows of a protocol
  bool Written = false;
  std::string Error;        // which file could not be written, and why
  std::string SummaryText;  // when asked for
};

// The longest text a format holds, in bytes.
std::size_t TextLimit(Format f);

// sourceFiles are the files the sources read; the output may not be one of them.
ExportResult RunExport(SourceList& sources, const std::vector<std::string>& sourceFiles,
                       const ExportOptions& o, Diagnostics& d);

}  // namespace zexp
