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
#include "export/progress.hpp"
#include "export/pseudonym.hpp"
#include "export/table.hpp"
#include "export/timefmt.hpp"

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

bool KeepByFilters(const SurveyRow& row, const Filters& f) {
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

class Run {
 public:
  Run(SourceList& sources, const ExportOptions& o, Diagnostics& d)
      : sources_(sources),
        o_(o),
        d_(d),
        table_(TableOptions{o.Key.has_value(), o.Limits, o.Layout,
                            o.NormsIn ? &*o.NormsIn : nullptr}),
        analyses_(AnalysesOptions{o.Summary, !o.NormsOut.empty(), o.NormsWithFlagged,
                                  o.MinGroup}),
        bar_(o.ShowProgress) {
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
        retest_.Add(row);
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
            w->Row(cells);
          }
        analyses_.Add(i, row, flags);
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
    for (const auto& src : sources_) names.push_back(src->Name());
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
      table_.LabelItems(nullptr, "текст набора " + itemSets_.begin()->second +
                                     " в этом источнике не хранится");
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

// The output is written under a temporary name beside it and renamed when complete, so a failed
// export leaves no half file and an earlier export stays until the new one is whole.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
      fd_ = STDOUT_FILENO;
      return;
    }
    fs::path p(path);
    std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
    temp_ = dir + "/." + p.filename().string() + ".XXXXXX";
    fd_ = ::mkstemp(temp_.data());
    if (fd_ < 0)
      throw WriteError(std::string("cannot create a file there: ") + std::strerror(errno));
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
  }
  ~OutputFile() {
    if (!temp_.empty()) {
      if (fd_ >= 0) ::close(fd_);
      ::unlink(temp_.c_str());
    }
  }
  int Fd() const { return fd_; }
  const std::string& WritePath() const { return temp_.empty() ? path_ : temp_; }

  void Commit() {
    if (temp_.empty()) return;
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      throw WriteError(std::strerror(errno));
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) throw WriteError(std::strerror(errno));
    temp_.clear();
  }

 private:
  std::string path_, temp_;
  int fd_ = -1;
};

// A text file beside the table (the codebook, the norms), written as safely as the table.
void WriteText(const std::string& path, const std::string& text) {
  OutputFile out(path);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(out.Fd(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw WriteError(path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  out.Commit();
}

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

ExportResult RunExport(SourceList& sources, const std::vector<std::string>& sourceFiles,
                       const ExportOptions& o, Diagnostics& d) {
  ExportResult r;
  for (const std::string* file : {&o.Output, &o.CodebookFile, &o.NormsOut}) {
    if (file->empty() || *file == "-" || (file == &o.Output && !o.WriteTable)) continue;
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
    // Scores are comparable only over the same texts: a mixed table is asked for, not made.
    if (run.ItemSets().size() > 1 && !o.MixedItemSets) {
      r.Error = "the surveys answered " + std::to_string(run.ItemSets().size()) +
                " different item sets (";
      std::set<std::string> names;
      for (const auto& [key, name] : run.ItemSets()) names.insert(name);
      for (const std::string& name : names)
        r.Error += (name == *names.begin() ? "" : ", ") + name;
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
    if (!o.CodebookFile.empty())
      WriteText(o.CodebookFile, CodebookMarkdown(Codebook(run.Facts())));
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
