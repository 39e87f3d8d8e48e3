#include "store/pg_sink.hpp"

#include "store/pg_schema.hpp"

namespace pg {

namespace {

using Outcome = SinkResult::Outcome;

const std::string kInsertSurvey =
    std::string("INSERT INTO surveys (") + kSurveyColumns +
    ", station) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16,"
    " $17, $18, $19, $20, $21, $22, $23, $24, $25) ON CONFLICT (survey_id) DO NOTHING";

// All 57 answers in one statement: one round trip instead of 57. The milliseconds go too, so
// the server's readers and stations of the earlier version share one answers table.
const char* const kInsertAnswers =
    "INSERT INTO answers (survey_id, item, answer, ms, moves, us)"
    " SELECT $1, t.item, t.answer, t.ms, t.moves, t.us"
    " FROM unnest($2::integer[], $3::integer[], $4::integer[], $5::integer[], $6::bigint[])"
    " AS t(item, answer, ms, moves, us)";

// A survey sent before its results were shown or printed gets the marks on a later send.
const char* const kRaiseMarks =
    "UPDATE surveys SET shown = greatest(shown, $2), printed = greatest(printed, $3)"
    " WHERE survey_id = $1 AND (shown < $2 OR printed < $3)";

std::string Num(long long v) { return std::to_string(v); }

std::string IntArray(const Protocol& p, int (*field)(const ItemResponse&, int)) {
  std::string s = "{";
  for (int i = 1; i <= kProtocolItems; ++i) {
    if (i > 1) s += ',';
    s += Num(field(p.Items[i], i));
  }
  return s + "}";
}

bool Transient(const std::string& state) {
  // 08: connection, 53: resources, 57P: shutdown or crash, 40: serialization, 57014: timeout.
  return state.empty() || state.rfind("08", 0) == 0 || state.rfind("53", 0) == 0 ||
         state.rfind("57P", 0) == 0 || state.rfind("40", 0) == 0 || state == "57014" ||
         state == "55P03";
}

}  // namespace

PgSink::PgSink(std::string conninfo, std::string station, std::chrono::seconds timeout)
    : conninfo_(std::move(conninfo)), station_(std::move(station)), timeout_(timeout) {}

std::string PgSink::Where() const {
  PGconn* c = conn_.get();
  if (!c || !PQdb(c)) return "central database";
  std::string host = PQhost(c) ? PQhost(c) : "";
  std::string port = PQport(c) ? PQport(c) : "";
  return std::string(PQdb(c)) + " at " + host + (port.empty() ? "" : ":" + port);
}

SinkResult PgSink::Fail(const Result& r, const char* what) {
  SinkResult out;
  out.File = Where();
  const std::string state = r.SqlState();
  detail_ = r.get() ? r.Error() : conn_.Error();
  if (detail_.empty()) detail_ = conn_.Error();
  if (state == "25006") {
    out.What = Outcome::Refused;
    out.Reason = "сервер только для чтения";
  } else if (state == "42501") {
    out.What = Outcome::Refused;
    out.Reason = "нет прав на таблицы сервера";
  } else if (Transient(state)) {
    out.What = Outcome::Failed;
    out.Reason = what;
  } else {
    out.What = Outcome::Refused;
    out.Reason = "сервер отклонил запись";
    // Data exceptions and broken constraints belong to the row, not to the server.
    row_refused_ = state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0;
  }
  if (!conn_.Ok()) {
    conn_ = Conn();
    schema_ok_ = false;
  }
  return out;
}

SinkResult PgSink::Connect() {
  if (conn_.Ok() && schema_ok_) return {};
  if (!conn_.Ok()) {
    schema_ok_ = false;
    conn_ = Conn::Open(conninfo_, timeout_);
    if (!conn_.Ok()) {
      SinkResult out;
      out.File = Where();
      detail_ = conn_.Error();
      // A server that answered and said no is a refusal; the rest is an unreachable server,
      // including one starting up, shutting down or out of connections.
      const bool answered =
          detail_.find("FATAL:") != std::string::npos || PQconnectionNeedsPassword(conn_.get());
      const bool transient = detail_.find("starting up") != std::string::npos ||
                             detail_.find("shutting down") != std::string::npos ||
                             detail_.find("too many") != std::string::npos ||
                             detail_.find("recovery mode") != std::string::npos;
      out.What = answered && !transient ? Outcome::Refused : Outcome::Failed;
      out.Reason = out.What == Outcome::Refused ? "сервер отказал во входе" : "сервер недоступен";
      conn_ = Conn();
      return out;
    }
  }
  SchemaCheck s = EnsureSchema(conn_);
  using S = SchemaCheck::Outcome;
  if (s.What == S::Failed) return Fail(s.Cause, "связь с сервером прервана");
  if (s.What != S::Ready) {
    SinkResult out;
    out.What = Outcome::Refused;
    out.File = Where();
    out.Reason = (s.What == S::Newer ? "схема сервера новее: " : "схема сервера старее: ") +
                 Num(s.Version) + ", у станции " + Num(kSchemaVersion);
    detail_ = "schema version " + Num(s.Version) + " on the server, this station knows " +
              Num(kSchemaVersion);
    return out;
  }
  schema_ok_ = true;
  return {};
}

Row RowOf(const Protocol& p) {
  Row r;
  r.Survey = {
      p.Id,
      UtcText(p.StartedUtcMs),
      UtcText(p.EndedUtcMs),
      Num(p.UtcOffsetMin),
      Num(p.DurationMs),
      p.Host,
      p.Operator,
      p.Version,
      p.OutputDir,
      p.Surname,
      p.FirstName,
      p.Patronymic,
      p.Workplace,
      p.Sex,
      Num(p.BirthYear),
      Num(p.Scores.E),
      Num(p.Scores.N),
      Num(p.Scores.L),
      Num(p.Shown),
      Num(p.Printed),
      p.RegisterRecord > 0 ? Param(Num(p.RegisterRecord)) : std::nullopt,
      p.RegisterStatus,
      p.ItemSetName.empty() ? std::nullopt : Param(p.ItemSetName),
      p.ItemSetSha256.empty() ? std::nullopt : Param(p.ItemSetSha256),
  };
  r.Items = IntArray(p, [](const ItemResponse&, int i) { return i; });
  r.Answers = IntArray(p, [](const ItemResponse& a, int) { return a.Answer == 1 ? 1 : 0; });
  r.Ms = IntArray(p, [](const ItemResponse& a, int) { return int(a.Ms); });
  r.Moves = IntArray(p, [](const ItemResponse& a, int) { return int(a.Moves); });
  r.Us = "{";
  for (int i = 1; i <= kProtocolItems; ++i) r.Us += (i > 1 ? "," : "") + Num(ItemUs(p.Items[i]));
  r.Us += "}";
  r.Station = p.Station;
  return r;
}

SinkResult PgSink::Send(const Row& row) {
  // A connection kept from an earlier send may have died with a server restart; that costs
  // one fresh attempt, not a failed send.
  const bool reused = conn_.Ok();
  SinkResult r = SendOnce(row);
  if (reused && r.What == SinkResult::Outcome::Failed && !conn_.Ok()) r = SendOnce(row);
  return r;
}

SinkResult PgSink::SendOnce(const Row& row) {
  row_refused_ = false;
  SinkResult c = Connect();
  if (!c.Ok()) return c;
  if (row.Survey.size() != kSurveyColumnCount) {
    SinkResult out;
    out.What = Outcome::Refused;
    out.Reason = "неполная запись протокола";
    detail_ = "a survey row of " + Num(static_cast<long long>(row.Survey.size())) + " columns";
    row_refused_ = true;
    return out;
  }

  const char* broken = "связь с сервером прервана";
  Result r = conn_.Exec("BEGIN");
  if (!r.Ok()) return Fail(r, broken);
  std::vector<Param> survey = row.Survey;
  survey.push_back(row.Station.empty() ? station_ : row.Station);
  // The server's text ends at a NUL; a visible mark keeps what follows it.
  for (Param& p : survey)
    for (std::size_t at; p && (at = p->find('\0')) != std::string::npos;)
      p->replace(at, 1, "\xE2\x90\x80");
  r = conn_.Exec(kInsertSurvey.c_str(), survey);
  const Param& id = row.Survey[0];
  if (r.Ok() && r.Affected() == 1) {
    r = conn_.Exec(kInsertAnswers, {id, row.Items, row.Answers, row.Ms, row.Moves, row.Us});
  } else if (r.Ok() && (row.Survey[kShownColumn] == "1" || row.Survey[kShownColumn + 1] == "1")) {
    // Only a mark can change on a survey the server has; without one there is nothing to
    // raise, and a role without the right to update still gets its re-sends through.
    r = conn_.Exec(kRaiseMarks, {id, row.Survey[kShownColumn], row.Survey[kShownColumn + 1]});
  }
  if (!r.Ok()) {
    SinkResult out = Fail(r, broken);
    if (conn_.Ok()) conn_.Exec("ROLLBACK");
    return out;
  }
  if (BeforeCommit) BeforeCommit(conn_.BackendPid());
  r = conn_.Exec("COMMIT");
  if (!r.Ok()) return Fail(r, broken);
  // A COMMIT that fails is reported as PGRES_COMMAND_OK with "ROLLBACK" when the
  // transaction was already aborted; that did not store anything.
  if (std::string(PQcmdStatus(r.get())) != "COMMIT") return Fail(r, broken);
  SinkResult out;
  out.File = Where();
  return out;
}

}  // namespace pg
