#include "export/pg_source.hpp"

#include <libpq-fe.h>

#include <chrono>

#include "platform/utc.hpp"
#include "store/pg_conn.hpp"
#include "store/pg_schema.hpp"

namespace zexp {

bool CheckPgConnInfo(const std::string& conninfo, std::string& why) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    PQfreemem(err);  // it may quote the string, password and all
    why = "the connection string cannot be read";
    return false;
  }
  bool password = false;
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (std::string(o->keyword) == "password" && o->val && *o->val) password = true;
  PQconninfoFree(opts);
  if (password) {
    why = "a password does not belong on the command line; put it in ~/.pgpass or PGPASSFILE";
    return false;
  }
  return true;
}

namespace {

constexpr int kFetch = 500;

// Times come back in the form the protocol database stores, so both sources parse alike.
// The answers are asked for only on the pass that writes them.
const char* const kDeclareStart =
    "DECLARE zr7_export NO SCROLL CURSOR FOR"
    " SELECT survey_id,"
    " to_char(started_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
    " to_char(ended_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
    " utc_offset_min, duration_ms, host, surname, first_name, patronymic, workplace, sex,"
    " birth_year, e, n, l, register_record, operator, version, shown, printed, ";
// Surveys sent before the item set was recorded showed the texts of their time.
const char* const kItemSetColumns = "item_set, item_set_sha256, ";
const char* const kEarlierItemSet = "'zr7-ru-0', NULL, ";
const char* const kWithAnswers =
    // Rows from stations of the version before have whole milliseconds only; a server no
    // station of this version has met yet has no us column at all.
    "(SELECT string_agg(concat_ws(':', item, answer,"
    " coalesce((to_jsonb(a)->>'us')::bigint, ms::bigint * 1000), moves), ',' ORDER BY item)"
    " FROM answers a WHERE a.survey_id = s.survey_id)";
const char* const kDeclareEnd = " FROM surveys s ORDER BY started_utc, survey_id";

bool ToInt(const pg::Result& r, int row, int col, long long lo, long long hi, long long& out) {
  if (r.IsNull(row, col)) return false;
  const std::string t = r.Text(row, col);
  char* end = nullptr;
  out = std::strtoll(t.c_str(), &end, 10);
  return !t.empty() && *end == 0 && out >= lo && out <= hi;
}

class PgSource : public SurveySource {
 public:
  explicit PgSource(std::string conninfo) : conninfo_(std::move(conninfo)) { Named(); }
  const std::string& Name() const override { return name_; }
  bool HasProtocols() const override { return true; }

  bool Open(Diagnostics& d, bool items) override {
    items_ = items;
    batch_ = pg::Result();
    next_ = 0;
    ordinal_ = 0;
    if (!conn_.Ok()) {
      conn_ = pg::Conn::Open(conninfo_, std::chrono::seconds(10));
      if (!conn_.Ok()) return Fail(d, conn_.Error());
      Describe();
      // One snapshot for both passes: a survey arriving meanwhile is in neither.
      if (!Exec(d, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return false;
      // The export may run long; the station's timeouts are for the station.
      if (!Exec(d, "SET LOCAL statement_timeout = 0")) return false;
      pg::Result v = conn_.Exec("SELECT max(version) FROM zr7_schema");
      if (!v.Ok()) return Fail(d, "no ZR7 tables: " + v.Error());
      long long version = 0;
      if (!ToInt(v, 0, 0, 1, 1 << 30, version))
        return Fail(d, "unknown layout (schema version " + v.Text(0, 0) + ")");
      if (version > pg::kSchemaVersion)
        return Fail(d, "made by a newer station (schema version " + v.Text(0, 0) +
                           "; this export reads up to " + std::to_string(pg::kSchemaVersion) + ")");
      version_ = version;
    } else if (!Exec(d, "CLOSE zr7_export")) {
      return false;
    }
    const std::string declare = std::string(kDeclareStart) +
                                (version_ >= 2 ? kItemSetColumns : kEarlierItemSet) +
                                (items ? kWithAnswers : "NULL") + kDeclareEnd;
    return Exec(d, declare.c_str());
  }

  bool Next(SurveyRow& row, Diagnostics& d) override {
    for (;;) {
      if (next_ >= batch_.Rows()) {
        batch_ = conn_.Exec(("FETCH " + std::to_string(kFetch) + " FROM zr7_export").c_str());
        next_ = 0;
        if (!batch_.Ok()) {
          d.Damaged(name_, "reading stopped: " + batch_.Error());
          return false;
        }
        if (batch_.Rows() == 0) return false;
      }
      std::string why;
      const int at = next_++;
      ++ordinal_;
      if (Fill(at, row, why, d)) return true;
      d.Skipped(name_, ordinal_, why);
    }
  }

 private:
  // Before any connection: what the string names, never all of it (it may hold a password).
  void Named() {
    PQconninfoOption* opts = PQconninfoParse(conninfo_.c_str(), nullptr);
    if (!opts) return;
    std::string service, db, host;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      const std::string k = o->keyword, v = o->val ? o->val : "";
      if (k == "service") service = v;
      if (k == "dbname") db = v;
      if (k == "host") host = v;
    }
    PQconninfoFree(opts);
    if (!service.empty())
      name_ = "service " + service;
    else if (!db.empty() || !host.empty())
      name_ = (db.empty() ? "database" : db) + " at " + host;
  }

  void Describe() {
    PGconn* c = conn_.get();
    name_ = std::string(PQdb(c)) + " at " + (PQhost(c) ? PQhost(c) : "") + ":" +
            (PQport(c) ? PQport(c) : "");
  }

  bool Fail(Diagnostics& d, const std::string& why) {
    d.Unreadable(name_, why);
    conn_ = pg::Conn();
    return false;
  }

  bool Exec(Diagnostics& d, const char* sql) {
    pg::Result r = conn_.Exec(sql);
    return r.Ok() || Fail(d, r.Error());
  }

  bool Fill(int i, SurveyRow& row, std::string& why, Diagnostics& d) {
    const pg::Result& r = batch_;
    row = SurveyRow{};
    row.Source = name_;
    row.SurveyId = r.Text(i, 0);
    if (!plat::ParseUtcText(r.Text(i, 1), row.StartedUtcMs) ||
        !plat::ParseUtcText(r.Text(i, 2), row.EndedUtcMs))
      return why = "start or end is not a time", false;
    long long v = 0;
    if (!ToInt(r, i, 3, -24 * 60, 24 * 60, v)) return why = "bad UTC offset", false;
    row.UtcOffsetMin = static_cast<int32_t>(v);
    row.DurationMs = std::strtoll(r.Text(i, 4).c_str(), nullptr, 10);
    row.HasTimes = true;
    row.Station = r.Text(i, 5);
    row.Surname = r.Text(i, 6);
    row.FirstName = r.Text(i, 7);
    row.Patronymic = r.Text(i, 8);
    row.Workplace = r.Text(i, 9);
    const std::string sex = r.Text(i, 10);
    if (sex != "М" && sex != "Ж") return why = "sex is neither М nor Ж", false;
    row.Male = sex == "М";
    long long e = 0, n = 0, l = 0, year = 0;
    if (!ToInt(r, i, 11, 1000, 9999, year)) return why = "bad birth year", false;
    if (!ToInt(r, i, 12, 0, 24, e) || !ToInt(r, i, 13, 0, 24, n) || !ToInt(r, i, 14, 0, 9, l))
      return why = "score out of range", false;
    row.BirthYear = static_cast<int>(year);
    row.E = static_cast<int>(e), row.N = static_cast<int>(n), row.L = static_cast<int>(l);
    // Shown as the station stored it; with no folder it claims no register row here, and
    // the survey id is what joins a station's copy and the server's.
    if (long long rec = 0; ToInt(r, i, 15, 1, INT32_MAX, rec)) row.RegisterRecord = rec;
    row.Operator = r.Text(i, 16);
    row.Version = r.Text(i, 17);
    if (long long m = 0; ToInt(r, i, 18, 0, 1, m)) row.Shown = static_cast<int8_t>(m);
    if (long long m = 0; ToInt(r, i, 19, 0, 1, m)) row.Printed = static_cast<int8_t>(m);
    row.ItemSet = r.Text(i, 20);
    row.ItemSetSha256 = r.Text(i, 21);
    if (items_) ReadAnswers(r.IsNull(i, 22) ? "" : r.Text(i, 22), row, d);
    return true;
  }

  // "item:answer:us:moves,..." in item order; a survey without all 57 is exported without answers.
  void ReadAnswers(const std::string& text, SurveyRow& row, Diagnostics& d) {
    int seen = 0;
    bool sound = true;
    const char* p = text.c_str();
    while (*p) {
      char* end = nullptr;
      long item = std::strtol(p, &end, 10);
      long answer = *end == ':' ? std::strtol(end + 1, &end, 10) : -1;
      long long us = *end == ':' ? std::strtoll(end + 1, &end, 10) : -1;
      long long moves = *end == ':' ? std::strtoll(end + 1, &end, 10) : -1;
      if (item < 1 || item > kItems || (answer != 0 && answer != 1) || us < 0 || us > kMaxItemUs ||
          moves < 0 || moves > INT32_MAX) {
        sound = false;
      } else {
        row.Answer[item] = static_cast<int8_t>(answer);
        row.Us[item] = us;
        row.Ms[item] = static_cast<int32_t>((us + 500) / 1000);
        row.Moves[item] = static_cast<int32_t>(moves);
        ++seen;
      }
      p = *end == ',' ? end + 1 : end;
      if (*end != ',' && *end) break;
    }
    row.HasItems = sound && seen == kItems;
    row.HasMoves = row.HasItems;
    if (!row.HasItems)
      d.Damaged(name_, "survey " + row.SurveyId + ": " + std::to_string(seen) +
                           " of 57 answers readable; exported without answers");
  }

  std::string conninfo_;
  std::string name_ = "central database";
  pg::Conn conn_;
  pg::Result batch_;
  int next_ = 0;
  int64_t ordinal_ = 0;
  long long version_ = 1;  // the server's layout, read on connecting
  bool items_ = true;      // the survey's place in the snapshot, for messages
};

}  // namespace

std::unique_ptr<SurveySource> MakePgSource(const std::string& conninfo) {
  return std::make_unique<PgSource>(conninfo);
}

}  // namespace zexp
