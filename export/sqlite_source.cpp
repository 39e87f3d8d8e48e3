#include "export/sqlite_source.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "export/inventory.hpp"
#include "export/output_file.hpp"
#include "store/protocol_db.hpp"
#include "store/protocol_rows.hpp"
#include "store/sqlite.hpp"

namespace zexp {
namespace {

namespace fs = std::filesystem;

constexpr int kBusyMs = 5000;
constexpr int kCheckLines = 10;

// An URI that opens the file read-only whatever characters its name holds.
std::string ReadOnlyUri(const std::string& path) {
  std::string uri = "file:";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '.' || c == '-' || c == '_';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri + "?mode=ro";
}

class SqliteSource : public SurveySource {
 public:
  SqliteSource(std::string path, std::string folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}

  const std::string& Name() const override { return path_; }
  bool HasProtocols() const override { return true; }

  ~SqliteSource() override {
    Finish();
    db_.Close();
    if (!copy_.empty()) {
      std::error_code ec;
      fs::remove_all(fs::path(copy_).parent_path(), ec);
      for (const std::string& t :
           {copy_ + "-journal", copy_, fs::path(copy_).parent_path().string()})
        UntrackTemp(t);
    }
  }

  bool Open(Diagnostics& d, bool items) override {
    items_ = items;
    Finish();
    db_.Close();
    const std::string& file = copy_.empty() ? path_ : copy_;
    if (std::string why; copy_.empty() && !IsRegularSource(path_, why)) return Fail(d, why);
    if (!Connect(file, copy_.empty())) return Fail(d, "cannot open: " + Error());
    // A station stopped in the middle of a survey leaves a journal that only a writer can roll
    // back; that happens on a private copy, never on the source.
    if (copy_.empty() && Probe() == SQLITE_READONLY_ROLLBACK) {
      if (!CopyAside())
        return Fail(d, "has an unfinished transaction, and no private copy could be made");
      d.Damaged(path_,
                "has an unfinished transaction; read as it was before it, from a private copy");
      if (!Connect(copy_, false)) return Fail(d, "cannot open its copy: " + Error());
    }
    if (!d.Muted && !Check(d)) return false;
    if (!Prepare(d)) return false;
    return true;
  }

  bool Next(SurveyRow& row, Diagnostics& d) override {
    if (!reading_) return false;
    for (;;) {
      int rc = surveys_.Step();
      if (rc == SQLITE_DONE) return Finish();
      if (rc != SQLITE_ROW) {
        d.Damaged(path_, "surveys after record " + std::to_string(lastRowid_) +
                             " cannot be read: " + Error());
        return Finish();
      }
      std::string why;
      if (Fill(row, why, d)) return true;
      d.Skipped(path_, lastRowid_, why);
    }
  }

 private:
  bool Fail(Diagnostics& d, const std::string& why) {
    d.Unreadable(path_, why);
    Finish();
    db_.Close();
    return false;
  }

  bool Finish() {
    surveys_.Finalize();
    answers_.Finalize();
    reading_ = false;
    return false;
  }

  // The source read-only; the private copy read-write, so that its journal is rolled back.
  bool Connect(const std::string& file, bool readOnly) {
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI |
                SQLITE_OPEN_NOMUTEX;
    if (sql::Status st = db_.Open(readOnly ? ReadOnlyUri(file) : file, flags); !st.Ok()) {
      openError_ = st.message;
      return false;
    }
    db_.BusyTimeout(kBusyMs);
    if (!readOnly) Probe();  // rolls the copied journal back
    return db_.Exec("PRAGMA query_only = 1").Ok();
  }

  int Probe() {
    sql::Stmt probe;
    if (sql::Status st = db_.Prepare("SELECT count(*) FROM sqlite_master", probe); !st.Ok())
      return st.code;
    return probe.Step();
  }

  // The database and its journal copied into a private temporary folder.
  bool CopyAside() {
    std::string dir = (fs::temp_directory_path() / "zr7-export-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return false;
    std::string copy = dir + "/zr7.db";
    for (const std::string& t : {dir, copy, copy + "-journal"}) TrackTemp(t);
    std::error_code ec;
    fs::copy_file(path_, copy, ec);
    if (!ec) fs::copy_file(path_ + "-journal", copy + "-journal", ec);
    copy_ = copy;
    return !ec;
  }

  std::string Error() const { return db_.IsOpen() ? db_.Error(SQLITE_ERROR).message : openError_; }

  // The quick check finds torn pages and broken trees; the surveys still readable are exported.
  bool Check(Diagnostics& d) {
    sql::Stmt check;
    if (!db_.Prepare("PRAGMA quick_check", check).Ok())
      return Fail(d, "not a readable database: " + Error());
    int lines = 0;
    int rc;
    while ((rc = check.Step()) == SQLITE_ROW) {
      std::string line = check.Text(0);
      if (line == "ok" || line.rfind("***", 0) == 0) continue;
      if (++lines <= kCheckLines) d.Damaged(path_, "integrity check: " + line);
    }
    if (rc != SQLITE_DONE) {
      if (lines == 0 && (rc & 0xFF) == SQLITE_NOTADB) return Fail(d, "not a database: " + Error());
      d.Damaged(path_, "integrity check stopped: " + Error());
    } else if (lines > kCheckLines) {
      d.Damaged(path_,
                "integrity check: " + std::to_string(lines - kCheckLines) + " more problems");
    }
    return true;
  }

  bool Prepare(Diagnostics& d) {
    // Every layout up to this program's is read; a newer one may mean something else.
    sql::Stmt version;
    if (!db_.Prepare("PRAGMA user_version", version).Ok() || version.Step() != SQLITE_ROW)
      return Fail(d, "not a readable database: " + Error());
    const int v = static_cast<int>(version.Int(0));
    version.Finalize();
    if (v < 1) return Fail(d, "unknown layout (schema version " + std::to_string(v) + ")");
    if (v > kProtocolSchemaVersion)
      return Fail(d, "made by a newer station (schema version " + std::to_string(v) +
                         "; this export reads up to " + std::to_string(kProtocolSchemaVersion) +
                         ")");
    if (v >= 2 && !textsRead_) ReadTexts(d);
    version_ = v;
    // The texts are read once per set (ReadTexts), not with every survey.
    query_.texts = false;
    if (!db_.Prepare(rows::SelectSurveys(v, query_), surveys_).Ok() ||
        !db_.Prepare(rows::SelectAnswers(v), answers_).Ok())
      return Fail(d, "unknown layout: " + Error());
    reading_ = true;
    lastRowid_ = 0;
    return true;
  }

  // The texts of every set the database holds, read once: rows of both passes point into them.
  void ReadTexts(Diagnostics& d) {
    textsRead_ = true;
    sql::Stmt sets;
    // A database made elsewhere may have the survey columns without the table: no texts then.
    if (!db_.Prepare("SELECT sha256, name, texts FROM item_sets", sets).Ok()) return;
    int rc;
    while ((rc = sets.Step()) == SQLITE_ROW) {
      std::string sha = sets.Text(0), name = sets.Text(1), why;
      ItemTexts texts;
      if (StoredItemTexts(name, sha, sets.Text(2), texts, why))
        texts_.emplace(sha, std::move(texts));
      else  // the surveys and their scores stand; only the labels lose the wording
        d.Note(path_, "the texts of item set " + name + " are not used: " + why);
    }
    if (rc != SQLITE_DONE) d.Note(path_, "the item sets' texts cannot be read: " + Error());
  }

  // The protocol's texts are moved into the row: it is not used after.
  bool Fill(SurveyRow& row, std::string& why, Diagnostics& d) {
    Protocol p;
    const rows::SurveyRead read = rows::ReadSurvey(surveys_, p, query_);
    lastRowid_ = read.key;
    if (!read.why.empty()) return why = read.why, false;
    row = SurveyRow{};
    row.Source = path_;
    row.Folder = folder_;
    row.SurveyId = std::move(p.Id);
    row.StartedUtcMs = p.StartedUtcMs;
    row.EndedUtcMs = p.EndedUtcMs;
    row.UtcOffsetMin = p.UtcOffsetMin;
    row.DurationMs = p.DurationMs;
    row.HasTimes = true;
    row.Station = std::move(p.Station);
    row.Surname = std::move(p.Surname);
    row.FirstName = std::move(p.FirstName);
    row.Patronymic = std::move(p.Patronymic);
    row.Workplace = std::move(p.Workplace);
    row.Male = p.Sex == "М";
    row.BirthYear = p.BirthYear;
    row.E = p.Scores.E;
    row.N = p.Scores.N;
    row.L = p.Scores.L;
    row.RegisterRecord = p.RegisterRecord;
    row.Operator = std::move(p.Operator);
    row.Version = std::move(p.Version);
    if (read.marksKnown) {
      row.Shown = static_cast<int8_t>(p.Shown);
      row.Printed = static_cast<int8_t>(p.Printed);
    }
    row.ItemSet = std::move(p.ItemSetName);
    row.ItemSetSha256 = std::move(p.ItemSetSha256);
    row.AbandonedAt = p.AbandonedAt;
    if (auto it = texts_.find(row.ItemSetSha256); it != texts_.end()) row.Texts = &it->second;
    if (items_) ReadAnswers(p, row, d);
    return true;
  }

  // A survey whose answers are missing or damaged is still exported, without them.
  void ReadAnswers(Protocol& p, SurveyRow& row, Diagnostics& d) {
    answers_.Reset();
    answers_.Bind(1, lastRowid_);
    rows::AnswersRead read;
    int rc;
    while ((rc = answers_.Step()) == SQLITE_ROW) rows::ReadAnswers(answers_, version_, p, read);
    if (rc != SQLITE_DONE) read.sound = false;
    for (int n = 1; n <= kItems; ++n) {
      const ItemResponse& a = p.Items[n];
      if (a.Answer == 0) continue;
      row.Answer[n] = static_cast<int8_t>(a.Answer == 1 ? 1 : 0);
      row.Us[n] = a.Us;
      row.Ms[n] = a.Ms;
      row.Moves[n] = a.Moves;
    }
    const int expected = row.AbandonedAt ? row.AbandonedAt - 1 : kItems;
    row.HasItems = read.sound && read.answered == expected;
    row.HasMoves = row.HasItems;
    if (!row.HasItems)
      d.Incomplete(path_, lastRowid_, std::to_string(read.answered) + " of 57 answers readable");
  }

  std::string path_, folder_;
  std::string copy_;  // a private copy read in place of the source, when one was needed
  sql::Db db_;
  std::string openError_;  // why the last Connect failed
  sql::Stmt surveys_, answers_;
  bool reading_ = false;
  int version_ = 0;
  rows::SurveyQuery query_;
  int64_t lastRowid_ = 0;
  bool items_ = true;
  std::map<std::string, ItemTexts> texts_;  // by hash
  bool textsRead_ = false;
};

}  // namespace

std::unique_ptr<SurveySource> MakeSqliteSource(const std::string& path, const std::string& folder) {
  return std::make_unique<SqliteSource>(path, folder);
}

}  // namespace zexp
