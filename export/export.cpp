#include "export/export.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "export/analyses.hpp"
#include "export/ledger.hpp"
#include "export/output_file.hpp"
#include "export/progress.hpp"
#include "export/pseudonym.hpp"
#include "export/table.hpp"
#include "export/timefmt.hpp"
#include "platform/private_files.hpp"

namespace zexp {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kMsPerMinute = 60'000;

// Ids of surveys and register records are compared by 96 bits of SHA-256, not kept as text.
Key KeyOf(std::string_view kind, std::string_view text, int64_t number = 0) {
  std::string s(kind);
  s += '\0';
  s += text;
  s += '\0';
  s += std::to_string(number);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
  Key k{};
  std::memcpy(k.data(), md, sizeof k);
  return k;
}

class Run {
 public:
  Run(SourceList& sources, const ExportOptions& o, Diagnostics& d)
      : sources_(sources),
        o_(o),
        d_(d),
        table_(TableOptions{o.Key.has_value(), o.Key.value_or(""), o.KeepWorkplace, o.Limits,
                            o.Layout, o.NormsIn ? &*o.NormsIn : nullptr,
                            o.Filter.IncludeAbandoned}),
        analyses_(AnalysesOptions{o.Summary, !o.NormsOut.empty(), o.NormsWithFlagged, o.MinGroup}),
        bar_(o.ShowProgress, std::chrono::milliseconds(o.ProgressAfterMs)) {
    d_.Bar = &bar_;
  }
  ~Run() { d_.Bar = nullptr; }

  // First pass: who holds which survey, who was tested when, how wide the texts are.
  int64_t Survey() {
    bar_.Phase("reading", 0);
    SurveyRow row;
    std::vector<Cell> cells;
    for (uint32_t i = 0; i < sources_.size(); ++i) {
      SurveySource& s = *sources_[i];
      if (!s.Open(d_, false)) continue;
      while (s.Next(row, d_)) {
        bar_.Step();
        Key id;
        if (!Identify(row, id)) {
          ++merged_;
          continue;
        }
        if (!row.SurveyId.empty() && row.RegisterRecord > 0 && !row.Folder.empty())
          ledger_.Claim(RecordOf(row), ContentOf(row));
        bool passes = KeepByFilters(row, o_.Filter);
        ledger_.Seen(id, i, passes);
        if (!row.AbandonedAt) retest_.Add(row);  // no one was tested by an abandoned survey
        if (passes) {
          // The texts make the set, whatever it was named; a register row alone says nothing.
          if (ItemSetId set = ItemSetIdOf(row); set.Known()) {
            std::string key = ItemSetKey(set);
            itemSets_.emplace(key, row.ItemSetSha256.empty()
                                       ? row.ItemSet
                                       : row.ItemSet + " " + row.ItemSetSha256.substr(0, 12));
            const ItemTexts*& texts = texts_[key];
            if (!texts) texts = ShownTexts(row);
          }
          table_.RowCells(row, Flags{}, Person(row), 0, cells);
          Tidy(row, cells);
          table_.Widen(cells);
          // A register record alone tells no set; its scores take the norms as they are.
          if (ItemSetId set = ItemSetIdOf(row); o_.NormsIn && set.Known())
            if (std::string why; !norms::SameItemSet(*o_.NormsIn, set.Name, set.Sha256, why))
              throw WriteError(o_.NormsInFile + ": " + why);
        }
      }
    }
    merged_ += ledger_.Seal();
    retest_.Seal();
    LabelItems();
    return ledger_.Kept();
  }

  // Second pass: every kept survey once, from the source that owns it. Without a writer only
  // the summary, the codebook's counts and the norms are gathered.
  int64_t Write(TableWriter* w, int64_t rows) {
    d_.Muted = true;
    bar_.Phase("writing", rows);
    if (w) w->Begin(table_, rows * table_.RowsPerSurvey());
    SurveyRow row;
    std::vector<Cell> cells;
    int64_t written = 0;
    for (uint32_t i = 0; i < sources_.size(); ++i) {
      SurveySource& s = *sources_[i];
      if (!s.Open(d_, true)) continue;
      while (s.Next(row, d_)) {
        Key id;
        if (!Identify(row, id)) continue;
        if (!ledger_.Take(id, i)) continue;
        if (written == rows) break;
        Flags flags = FlagsOf(row, o_.Limits, retest_);
        if (w)
          for (int k = 0; k < table_.RowsPerSurvey(); ++k) {
            table_.RowCells(row, flags, Person(row), k, cells);
            Tidy(row, cells);
            w->Row(cells);
          }
        // Summaries and norms are of people tested: an abandoned survey is no such one.
        if (!row.AbandonedAt) analyses_.Add(i, row, flags);
        ++written;
        bar_.Step();
      }
    }
    d_.Muted = false;
    if (written != rows)
      throw WriteError("the sources changed while they were exported; run the export again");
    if (w) {
      if (o_.Summary) w->Sheet("summary", analyses_.Summed().Sheet());
      w->Sheet("codebook", CodebookSheet(Codebook(Facts())));
      w->End();
    }
    bar_.Clear();
    return written;
  }

  int64_t Merged() const { return merged_; }
  // The item sets of the kept surveys by hash (by name where none is known), each named as
  // first met with the start of its hash.
  const std::map<std::string, std::string>& ItemSets() const { return itemSets_; }

  CodebookFacts Facts() const {
    std::vector<std::string> names;
    // Pseudonymised, the codebook does not name the files either.
    for (const auto& src : sources_)
      names.push_back(o_.Key ? "source " + std::to_string(names.size() + 1) : src->Name());
    CodebookFacts f = analyses_.Facts(table_, names, o_.NormsInFile);
    f.Texts = texts_;
    return f;
  }
  const Analyses& Learnt() const { return analyses_; }

 private:
  // The item columns take the texts of the one set the surveys showed; register records alone
  // tell none and keep the built-in texts.
  void LabelItems() {
    if (texts_.size() > 1)
      table_.LabelItems(nullptr, "тексты различаются по наборам, см. кодовую книгу");
    else if (texts_.size() == 1 && texts_.begin()->second)
      table_.LabelItems(texts_.begin()->second, "");
    else if (texts_.size() == 1)
      table_.LabelItems(
          nullptr, "текст набора " + itemSets_.begin()->second + " в этом источнике не хранится");
  }

  // A text the format cannot hold as it is: bad bytes become U+FFFD, and a text longer than the
  // format takes is cut, so the rest of the export goes on; told once, on the first pass.
  void Tidy(const SurveyRow& row, std::vector<Cell>& cells) {
    std::string what;
    const std::vector<Column>& columns = table_.Columns();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (columns[i].Type != Kind::Text || !cells[i].Present) continue;
      if (plat::MakeValidUtf8(cells[i].Text))
        what += (what.empty() ? "" : ", ") + columns[i].Name + " is not UTF-8 (replaced by U+FFFD)";
      // Every format but CSV ends its texts at a NUL; a visible mark keeps what follows.
      bool nul = false;
      for (std::size_t at;
           o_.OutFormat != Format::Csv && (at = cells[i].Text.find('\0')) != std::string::npos;
           nul = true)
        cells[i].Text.replace(at, 1, "\xE2\x90\x80");
      if (nul)
        what += (what.empty() ? "" : ", ") + columns[i].Name + " holds a NUL (shown as U+2400)";
      if (plat::CutUtf8(cells[i].Text, TextLimit(o_.OutFormat)))
        what += (what.empty() ? "" : ", ") + columns[i].Name + " cut to " +
                std::to_string(TextLimit(o_.OutFormat)) + " bytes";
    }
    if (what.empty() || d_.Muted) return;
    d_.Damaged(row.Source, (row.SurveyId.empty() ? "record " + std::to_string(row.RegisterRecord)
                                                 : "survey " + row.SurveyId) +
                               ": " + what);
  }

  std::string Person(const SurveyRow& row) const {
    return o_.Key ? PersonCode(*o_.Key, row) : std::string();
  }

  // The register record a protocol names (folder and record number), and a check of what
  // both hold: the particulars and scores.
  static Key RecordOf(const SurveyRow& row) {
    return KeyOf("names", row.Folder, row.RegisterRecord);
  }
  static uint32_t ContentOf(const SurveyRow& row) {
    std::string what = PersonKey(row) + (row.Male ? "M" : "F") + std::to_string(row.E) + '/' +
                       std::to_string(row.N) + '/' + std::to_string(row.L);
    return KeyOf("holds", what)[0];
  }

  // The survey's key; false for a register row that a protocol of the same folder holds. A
  // record that differs from the protocol naming it is a survey of its own (nothing is lost),
  // and the disagreement is told.
  bool Identify(const SurveyRow& row, Key& id) {
    if (!row.SurveyId.empty()) {
      id = KeyOf("survey", row.SurveyId);
      return true;
    }
    if (!row.Folder.empty() && row.RegisterRecord > 0) {
      std::optional<bool> same = ledger_.Claimed(RecordOf(row), ContentOf(row));
      if (same == true) return false;
      if (same)
        d_.Damaged(row.Source, "record " + std::to_string(row.RegisterRecord) +
                                   " differs from the protocol that names it; exported as a "
                                   "survey of its own");
    }
    id = KeyOf("record", row.Source, row.RegisterRecord);
    return true;
  }

  SourceList& sources_;
  const ExportOptions& o_;
  Diagnostics& d_;
  Table table_;
  Analyses analyses_;
  Progress bar_;
  Ledger ledger_;
  RetestIndex retest_;
  std::map<std::string, std::string> itemSets_;
  std::map<std::string, const ItemTexts*> texts_;  // by ItemSetKey; null where not held
  int64_t merged_ = 0;
};

std::unique_ptr<TableWriter> MakeWriter(const ExportOptions& o, const OutputFile& out) {
  switch (o.OutFormat) {
    case Format::Csv:
      return MakeCsvWriter(out.Fd(), o.Csv);
    case Format::Xlsx:
      return MakeXlsxWriter(out.WritePath());
    case Format::Sav:
    case Format::Dta:
      return MakeStatWriter(out.Fd(), o.OutFormat);
  }
  return nullptr;
}

}  // namespace

std::size_t TextLimit(Format f) {
  switch (f) {
    case Format::Xlsx:
      return 32767;  // characters in a cell; fewer bytes is always within it
    case Format::Dta:
      return 2045;  // bytes of a Stata str
    case Format::Sav:
      // Bytes of an SPSS string that readers take without a warning: longer ones are stored in
      // segments whose generated names repeat after three dozen.
      return 8192;
    case Format::Csv:
      break;
  }
  return std::string::npos;
}

bool KeepByFilters(const SurveyRow& row, const Filters& f) {
  if (row.AbandonedAt && !f.IncludeAbandoned) return false;
  if (f.Male && row.Male != *f.Male) return false;
  if (!f.Stations.empty() &&
      std::find(f.Stations.begin(), f.Stations.end(), row.Station) == f.Stations.end())
    return false;
  if (f.SinceDay || f.UntilDay) {
    if (!row.HasTimes) return false;
    int64_t day = DayOf(row.StartedUtcMs + row.UtcOffsetMin * kMsPerMinute);
    if (f.SinceDay && day < *f.SinceDay) return false;
    if (f.UntilDay && day > *f.UntilDay) return false;
  }
  return true;
}

ExportResult RunExport(SourceList& sources, const std::vector<std::string>& sourceFiles,
                       const ExportOptions& o, Diagnostics& d) {
  ExportResult r;
  for (const std::string* file : {&o.Output, &o.CodebookFile, &o.NormsOut}) {
    if (file->empty() || *file == "-" || (file == &o.Output && !o.WriteTable)) continue;
    if (std::string why = RefusedOutput(*file); !why.empty()) {
      r.Error = *file + ": " + why;
      return r;
    }
    std::error_code ec;
    std::string out = fs::weakly_canonical(*file, ec).string();
    if (std::find(sourceFiles.begin(), sourceFiles.end(), out) != sourceFiles.end()) {
      r.Error = *file + ": the output would replace a source";
      return r;
    }
  }
  if (o.WriteTable && o.Output == "-" &&
      (o.OutFormat == Format::Xlsx || o.OutFormat == Format::Sav || o.OutFormat == Format::Dta)) {
    r.Error = "-: only CSV can go to standard output";
    return r;
  }
  // Protocols first, so that every register row a protocol claims is known before registers.
  std::stable_partition(sources.begin(), sources.end(),
                        [](const std::unique_ptr<SurveySource>& s) { return s->HasProtocols(); });
  // What a failure is about: the table while it is written; the other files name themselves.
  bool table = false;
  try {
    Run run(sources, o, d);
    int64_t rows = run.Survey();
    // Nothing is written from a part of the sources unless asked for.
    if (!d.UnreadableSources.empty() && !o.SkipUnreadable) {
      r.Error = (o.WriteTable ? o.Output + ": " : std::string()) +
                "not written: " + std::to_string(d.UnreadableSources.size()) +
                " source(s) cannot be read; --skip-unreadable exports the others";
      return r;
    }
    // Scores are comparable only over the same texts: a mixed table is asked for, not made.
    if (run.ItemSets().size() > 1 && !o.MixedItemSets) {
      r.Error = "the surveys answered " + std::to_string(run.ItemSets().size()) +
                " different item sets (";
      std::set<std::string> names;
      for (const auto& [key, name] : run.ItemSets()) names.insert(name);
      for (const std::string& name : names) r.Error += (name == *names.begin() ? "" : ", ") + name;
      r.Error += "); export each set apart, or give --mixed-item-sets to keep them in one table";
      return r;
    }
    table = o.WriteTable;
    if (o.WriteTable) {
      OutputFile out(o.Output);
      auto writer = MakeWriter(o, out);
      r.Exported = run.Write(writer.get(), rows);
      writer.reset();
      out.Commit();
      table = false;
    } else {
      r.Exported = run.Write(nullptr, rows);
    }
    r.Merged = run.Merged();
    if (!o.CodebookFile.empty()) WriteText(o.CodebookFile, CodebookMarkdown(Codebook(run.Facts())));
    if (!o.NormsOut.empty()) {
      norms::Norms n;
      std::string why;
      if (!run.Learnt().BuildNorms(n, why)) throw WriteError(o.NormsOut + ": " + why);
      WriteText(o.NormsOut, norms::Format(n));
    }
    if (o.Summary) r.SummaryText = run.Learnt().Summed().Text();
    r.Written = true;
  } catch (const WriteError& e) {
    r.Error = e.what();
  } catch (const std::bad_alloc&) {
    r.Error = "out of memory";
  }
  if (table) r.Error = o.Output + ": " + r.Error;
  return r;
}

}  // namespace zexp
