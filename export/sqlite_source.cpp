#include "export/sqlite_source.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "export/inventory.hpp"
#include "export/output_file.hpp"
#include "platform/utc.hpp"
#include "store/protocol_db.hpp"

namespace zexp {
namespace {

namespace fs = std::filesystem;

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

constexpr int kBusyMs = 5000;
constexpr int kCheckLines = 10;

std::string Text(sqlite3_stmt* s, int col) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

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
    db_.reset();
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
    db_.reset();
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
    if (!surveys_) return false;
    for (;;) {
      int rc = sqlite3_step(surveys_.get());
      if (rc == SQLITE_DONE) return Finish();
      if (rc != SQLITE_ROW) {
        d.Damaged(path_, "surveys after record " + std::to_string(lastRowid_) +
                             " cannot be read: " + Error());
        return Finish();
      }
      lastRowid_ = sqlite3_column_int64(surveys_.get(), 0);
      std::string why;
      if (Fill(row, why, d)) return true;
      d.Skipped(path_, lastRowid_, why);
    }
  }

 private:
  bool Fail(Diagnostics& d, const std::string& why) {
    d.Unreadable(path_, why);
    surveys_.reset();
    answers_.reset();
    db_.reset();
    return false;
  }

  bool Finish() {
    surveys_.reset();
    answers_.reset();
    return false;
  }

  // The source read-only; the private copy read-write, so that its journal is rolled back.
  bool Connect(const std::string& file, bool readOnly) {
    sqlite3* raw = nullptr;
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI |
                SQLITE_OPEN_NOMUTEX;
    int rc =
        sqlite3_open_v2(readOnly ? ReadOnlyUri(file).c_str() : file.c_str(), &raw, flags, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) return false;
    sqlite3_busy_timeout(db_.get(), kBusyMs);
    sqlite3_extended_result_codes(db_.get(), 1);
    if (!readOnly) Probe();  // rolls the copied journal back
    return Exec("PRAGMA query_only = 1");
  }

  int Probe() {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), "SELECT count(*) FROM sqlite_master", -1, &raw, nullptr);
    if (rc != SQLITE_OK) return rc;
    Stmt probe(raw);
    return sqlite3_step(probe.get());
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

  std::string Error() const { return db_ ? sqlite3_errmsg(db_.get()) : "out of memory"; }

  bool Exec(const char* sql) {
    return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  // The quick check finds torn pages and broken trees; the surveys still readable are exported.
  bool Check(Diagnostics& d) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "PRAGMA quick_check", -1, &raw, nullptr) != SQLITE_OK)
      return Fail(d, "not a readable database: " + Error());
    Stmt check(raw);
    int lines = 0;
    int rc;
    while ((rc = sqlite3_step(check.get())) == SQLITE_ROW) {
      std::string line = Text(check.get(), 0);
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
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK)
      return Fail(d, "not a readable database: " + Error());
    Stmt version(raw);
    if (sqlite3_step(version.get()) != SQLITE_ROW)
      return Fail(d, "not a readable database: " + Error());
    int v = sqlite3_column_int(version.get(), 0);
    if (v < 1) return Fail(d, "unknown layout (schema version " + std::to_string(v) + ")");
    if (v > kProtocolSchemaVersion)
      return Fail(d, "made by a newer station (schema version " + std::to_string(v) +
                         "; this export reads up to " + std::to_string(kProtocolSchemaVersion) +
                         ")");
    if (v >= 2 && !textsRead_) ReadTexts(d);
    // Surveys stored before the item set was recorded showed the texts of their time; before
    // version 4 a station was named by its host and no survey was abandoned.
    const std::string surveys =
        std::string("SELECT rowid, survey_id, started_utc, ended_utc, utc_offset_min, "
                    "duration_ms, ") +
        (v >= 4 ? "station" : "host") +
        ", surname, first_name, patronymic, workplace, sex, birth_year, e, n, l, register_record, "
        "operator, version, shown, printed, " +
        (v >= 2 ? "item_set, item_set_sha256" : "'zr7-ru-0', NULL") + ", " +
        (v >= 4 ? "abandoned_item" : "NULL") + " FROM surveys ORDER BY rowid";
    // From the compact layout on, answers are keyed by the survey's number and in microseconds.
    const char* kAnswers =
        v >= 5 ? "SELECT item, answer, us, moves FROM answers WHERE survey_key = "
                 "(SELECT survey_key FROM surveys WHERE survey_id = ?1) ORDER BY item"
               : "SELECT item, answer, ms * 1000, moves FROM answers WHERE survey_id = ?1 "
                 "ORDER BY item";
    raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), surveys.c_str(), -1, &raw, nullptr) != SQLITE_OK)
      return Fail(d, "unknown layout: " + Error());
    surveys_.reset(raw);
    raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), kAnswers, -1, &raw, nullptr) != SQLITE_OK)
      return Fail(d, "unknown layout: " + Error());
    answers_.reset(raw);
    lastRowid_ = 0;
    return true;
  }

  // The texts of every set the database holds, read once: rows of both passes point into them.
  void ReadTexts(Diagnostics& d) {
    textsRead_ = true;
    sqlite3_stmt* raw = nullptr;
    // A database made elsewhere may have the survey columns without the table: no texts then.
    if (sqlite3_prepare_v2(db_.get(), "SELECT sha256, name, texts FROM item_sets", -1, &raw,
                           nullptr) != SQLITE_OK)
      return;
    Stmt sets(raw);
    int rc;
    while ((rc = sqlite3_step(sets.get())) == SQLITE_ROW) {
      std::string sha = Text(sets.get(), 0), name = Text(sets.get(), 1), why;
      ItemTexts texts;
      if (StoredItemTexts(name, sha, Text(sets.get(), 2), texts, why))
        texts_.emplace(sha, std::move(texts));
      else  // the surveys and their scores stand; only the labels lose the wording
        d.Note(path_, "the texts of item set " + name + " are not used: " + why);
    }
    if (rc != SQLITE_DONE) d.Note(path_, "the item sets' texts cannot be read: " + Error());
  }

  static bool InRange(sqlite3_stmt* s, int col, int lo, int hi, int& out) {
    if (sqlite3_column_type(s, col) != SQLITE_INTEGER) return false;
    sqlite3_int64 v = sqlite3_column_int64(s, col);
    if (v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
  }

  bool Fill(SurveyRow& row, std::string& why, Diagnostics& d) {
    sqlite3_stmt* s = surveys_.get();
    row = SurveyRow{};
    row.Source = path_;
    row.Folder = folder_;
    row.SurveyId = Text(s, 1);
    if (row.SurveyId.empty()) return why = "no survey id", false;
    if (!plat::ParseUtcText(Text(s, 2), row.StartedUtcMs) ||
        !plat::ParseUtcText(Text(s, 3), row.EndedUtcMs))
      return why = "start or end is not a time", false;
    int offset = 0;
    if (!InRange(s, 4, -24 * 60, 24 * 60, offset)) return why = "bad UTC offset", false;
    row.UtcOffsetMin = offset;
    row.DurationMs = sqlite3_column_int64(s, 5);
    row.HasTimes = true;
    row.Station = Text(s, 6);
    row.Surname = Text(s, 7);
    row.FirstName = Text(s, 8);
    row.Patronymic = Text(s, 9);
    row.Workplace = Text(s, 10);
    std::string sex = Text(s, 11);
    if (sex != "М" && sex != "Ж") return why = "sex is neither М nor Ж", false;
    row.Male = sex == "М";
    if (!InRange(s, 12, 1000, 9999, row.BirthYear)) return why = "bad birth year", false;
    if (!InRange(s, 13, 0, 24, row.E) || !InRange(s, 14, 0, 24, row.N) ||
        !InRange(s, 15, 0, 9, row.L))
      return why = "score out of range", false;
    if (sqlite3_column_type(s, 16) == SQLITE_INTEGER)
      row.RegisterRecord = sqlite3_column_int64(s, 16);
    row.Operator = Text(s, 17);
    row.Version = Text(s, 18);
    int mark = 0;
    if (InRange(s, 19, 0, 1, mark)) row.Shown = static_cast<int8_t>(mark);
    if (InRange(s, 20, 0, 1, mark)) row.Printed = static_cast<int8_t>(mark);
    row.ItemSet = Text(s, 21);
    row.ItemSetSha256 = Text(s, 22);
    if (sqlite3_column_type(s, 23) != SQLITE_NULL && !InRange(s, 23, 1, kItems, row.AbandonedAt))
      return why = "bad abandoned item", false;
    if (auto it = texts_.find(row.ItemSetSha256); it != texts_.end()) row.Texts = &it->second;
    if (items_) ReadAnswers(row, d);
    return true;
  }

  // A survey whose answers are missing or damaged is still exported, without them.
  void ReadAnswers(SurveyRow& row, Diagnostics& d) {
    sqlite3_stmt* a = answers_.get();
    sqlite3_reset(a);
    sqlite3_bind_text(a, 1, row.SurveyId.data(), static_cast<int>(row.SurveyId.size()),
                      SQLITE_STATIC);
    int seen = 0;
    bool sound = true;
    int rc;
    while ((rc = sqlite3_step(a)) == SQLITE_ROW) {
      int item = sqlite3_column_int(a, 0);
      int answer = sqlite3_column_int(a, 1);
      sqlite3_int64 us = sqlite3_column_int64(a, 2);
      sqlite3_int64 moves = sqlite3_column_int64(a, 3);
      if (item < 1 || item > kItems || (answer != 0 && answer != 1) || us < 0 ||
          us > kMaxItemUs) {
        sound = false;
        continue;
      }
      row.Answer[item] = static_cast<int8_t>(answer);
      row.Us[item] = us;
      row.Ms[item] = static_cast<int32_t>((us + 500) / 1000);
      row.Moves[item] = static_cast<int32_t>(std::clamp<sqlite3_int64>(moves, 0, INT32_MAX));
      ++seen;
    }
    sqlite3_clear_bindings(a);
    if (rc != SQLITE_DONE) sound = false;
    const int expected = row.AbandonedAt ? row.AbandonedAt - 1 : kItems;
    row.HasItems = sound && seen == expected;
    row.HasMoves = row.HasItems;
    if (!row.HasItems)
      d.Incomplete(path_, lastRowid_, std::to_string(seen) + " of 57 answers readable");
  }

  std::string path_, folder_;
  std::string copy_;  // a private copy read in place of the source, when one was needed
  Db db_;
  Stmt surveys_, answers_;
  sqlite3_int64 lastRowid_ = 0;
  bool items_ = true;
  std::map<std::string, ItemTexts> texts_;  // by hash
  bool textsRead_ = false;
};

}  // namespace

std::unique_ptr<SurveySource> MakeSqliteSource(const std::string& path, const std::string& folder) {
  return std::make_unique<SqliteSource>(path, folder);
}

}  // namespace zexp
