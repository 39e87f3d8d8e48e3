#include "store/pg_outbox.hpp"

#include <sys/stat.h>

#include "platform/clock.hpp"
#include "store/protocol_db.hpp"
#include "store/protocol_rows.hpp"

namespace pg {

namespace {

using Outcome = SinkResult::Outcome;

// zr7.db opened for the outbox: never created here (no file, nothing waits), brought to the
// current schema like any write of the station, and a file the station cannot use is left as
// it is.
bool Open(const std::string& path, sql::Db& db, std::string* detail) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (detail) *detail = "no " + path;
    return false;
  }
  return OpenProtocolDb(path, db, {}, detail, true) == DbFault::None;
}

SinkResult LocalFault(const std::string& path) {
  SinkResult r;
  r.What = Outcome::Failed;
  r.File = path;
  r.Reason = "база протоколов недоступна";
  return r;
}

bool Run(sql::Db& db, const char* text, const std::string& a, const std::string* b = nullptr) {
  sql::Stmt q;
  if (!db.Prepare(text, q).Ok()) return false;
  q.Bind(1, a);
  if (b) q.Bind(2, *b);
  return q.Step() == SQLITE_DONE;
}

// The words a row kept back by the station itself begins with, so the check can tell it from
// one the server refused.
const std::string kLocalRefusal = "zr7.db holds what no station writes: ";

// Kept in zr7.db, never sent again: what the server said goes with it, for the check.
bool SetAside(sql::Db& db, const std::string& id, const std::string& reason) {
  return Run(db, "UPDATE surveys SET send_refused = ?2 WHERE survey_id = ?1", id, &reason);
}

bool MarkSent(sql::Db& db, const std::string& id) {
  const std::string now = UtcText(plat::UtcMs());
  return Run(db, "UPDATE surveys SET sent_utc = ?2 WHERE survey_id = ?1 AND sent_utc IS NULL", id,
             &now);
}

// The oldest unsent survey as the server takes it; false when none waits or on a fault. A row
// with values no station writes is not sent: `why` says what is wrong with it.
bool NextUnsent(sql::Db& db, Row& row, bool& fault, std::string& why) {
  fault = false;
  why.clear();
  // The file was brought to the current layout on opening. Abandoned surveys stay on the
  // station: the server's surveys are finished ones.
  rows::SurveyQuery how;
  how.texts = false;
  how.where = "sent_utc IS NULL AND send_refused IS NULL AND status = 'complete'";
  how.order = "started_utc, survey_id LIMIT 1";
  sql::Stmt q, a;
  if (!db.Prepare(rows::SelectSurveys(kProtocolSchemaVersion, how), q).Ok()) return !(fault = true);
  int rc = q.Step();
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) return !(fault = true);
  Protocol p;
  const rows::SurveyRead survey = rows::ReadSurvey(q, p, how);
  if (!db.Prepare(rows::SelectAnswers(kProtocolSchemaVersion), a).Ok()) return !(fault = true);
  a.Bind(1, survey.key);
  rows::AnswersRead answers;
  while ((rc = a.Step()) == SQLITE_ROW) rows::ReadAnswers(a, kProtocolSchemaVersion, p, answers);
  if (rc != SQLITE_DONE) return !(fault = true);
  row = RowOf(p);
  why = survey.why;
  if (why.empty() && (!answers.sound || answers.answered != kProtocolItems))
    why = std::to_string(answers.answered) + " of 57 answers readable";
  return true;
}

long long CountUnsent(sql::Db& db) {
  sql::Stmt q;
  if (!db.Prepare("SELECT count(*) FROM surveys WHERE sent_utc IS NULL AND send_refused IS NULL"
                  " AND status = 'complete'",
                  q)
           .Ok())
    return -1;
  return q.Step() == SQLITE_ROW ? q.Int(0) : -1;
}

}  // namespace

long long Outbox::Waiting() {
  sql::Db db;
  std::string detail;
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) return 0;
  return Open(path_, db, &detail) ? CountUnsent(db) : -1;
}

std::vector<Outbox::Refusal> Outbox::Refused() {
  std::vector<Refusal> out;
  sql::Db db;
  sql::Stmt q;
  struct stat st {};
  // Read only: the check asks this too, and never changes the file.
  if (stat(path_.c_str(), &st) != 0 ||
      OpenProtocolDb(path_, db, {}, nullptr, false) != DbFault::None ||
      !db.Prepare("SELECT survey_id, started_utc, send_refused FROM surveys"
                  " WHERE send_refused IS NOT NULL ORDER BY started_utc, survey_id",
                  q)
           .Ok())
    return out;
  while (q.Step() == SQLITE_ROW) {
    std::string reason = q.Text(2);
    bool local = reason.compare(0, kLocalRefusal.size(), kLocalRefusal) == 0;
    out.push_back({q.Text(0), q.Text(1), std::move(reason), local});
  }
  return out;
}

bool Outbox::Holds(const std::string& id) {
  sql::Db db;
  sql::Stmt q;
  if (!Open(path_, db, nullptr) ||
      !db.Prepare("SELECT 1 FROM surveys WHERE survey_id = ?1", q).Ok())
    return false;
  q.Bind(1, id);
  return q.Step() == SQLITE_ROW;
}

OutboxRound Outbox::SendUnsent(PgSink& sink) {
  OutboxRound round;
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) return round;  // no database yet: nothing waits
  sql::Db db;
  if (!Open(path_, db, &round.Detail)) {
    round.Waiting = -1;
    round.Last = LocalFault(path_);
    return round;
  }
  Row row;
  bool fault = false;
  std::string why;
  while (NextUnsent(db, row, fault, why)) {
    if (!why.empty()) {
      // Sent, it would reach the server as something it is not; kept here for the check.
      why = kLocalRefusal + why;
      if (!SetAside(db, *row.Survey[0], why)) {
        fault = true;
        break;
      }
      ++round.SetAside;
      round.Detail = why;
      continue;
    }
    round.Last = sink.Send(row);
    if (!round.Last.Ok() && sink.RowRefused()) {
      if (!SetAside(db, *row.Survey[0], sink.Detail())) {
        fault = true;
        break;
      }
      ++round.SetAside;
      round.Detail = sink.Detail();
      continue;
    }
    if (!round.Last.Ok()) {
      round.Detail = sink.Detail();
      break;
    }
    if (AfterCommit) AfterCommit(*row.Survey[0]);
    if (!MarkSent(db, *row.Survey[0])) {
      // Sending again what is not marked would loop; the next round marks it.
      fault = true;
      break;
    }
    ++round.Sent;
  }
  if (fault) {
    round.Last = LocalFault(path_);
    round.Detail = db.Error(SQLITE_ERROR).message;
  }
  round.Waiting = CountUnsent(db);
  return round;
}

SinkResult Outbox::SendProtocol(PgSink& sink, const Protocol& p, std::string* detail) {
  sql::Db db;
  const bool local = Open(path_, db, nullptr);
  // Only a row already marked is written, so a new survey costs zr7.db no extra sync.
  if (local)
    Run(db, "UPDATE surveys SET sent_utc = NULL WHERE survey_id = ?1 AND sent_utc IS NOT NULL",
        p.Id);
  SinkResult r = sink.Store(p);
  if (!r.Ok()) {
    if (detail) *detail = sink.Detail();
    if (local && sink.RowRefused()) SetAside(db, p.Id, sink.Detail());
    return r;
  }
  if (AfterCommit) AfterCommit(p.Id);
  if (local) MarkSent(db, p.Id);
  return r;
}

}  // namespace pg
