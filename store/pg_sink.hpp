// The central database as one more sink: each protocol in one transaction, kept once by its
// survey id however often it is sent. Store() blocks on the network, so the station calls it
// from its sender, never from the screen's path.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "protocol/sink.hpp"
#include "store/pg_conn.hpp"

namespace pg {

// The columns of surveys both databases share, in the order a Row holds them.
inline constexpr const char* kSurveyColumns =
    "survey_id, started_utc, ended_utc, utc_offset_min, duration_ms, host, operator, version,"
    " output_dir, surname, first_name, patronymic, workplace, sex, birth_year, e, n, l, shown,"
    " printed, register_record, register_status, item_set, item_set_sha256";
inline constexpr size_t kSurveyColumnCount = 24;
inline constexpr size_t kShownColumn = 18;  // then printed

// One survey as text the server parses: the columns above (nullopt for NULL) and the answers
// as integer arrays ('{1,2,...}') of item, answer (1 yes, 0 no), ms, moves and us.
struct Row {
  std::vector<Param> Survey;
  std::string Items, Answers, Ms, Moves, Us;
  std::string Station;  // the survey's own station name; empty: the sender's
};
Row RowOf(const Protocol& p);

class PgSink : public ProtocolSink {
 public:
  // `station` names the sender in every row it sends.
  PgSink(std::string conninfo, std::string station,
         std::chrono::seconds timeout = std::chrono::seconds(5));

  // Stored: the server holds the survey (now or from an earlier send). Refused: the server is
  // there but will not take it (login, read-only, schema, rights). Failed: not reached, or
  // the connection broke; nothing of the survey is on the server then.
  SinkResult Store(const Protocol& p) override { return Send(RowOf(p)); }
  SinkResult Send(const Row& row);
  // Marks only ever go from 0 to 1, so an update is a send that may raise them.
  SinkResult Update(const Protocol& p) override { return Store(p); }

  // The server's own words for the last failure, one line (never the connection string).
  const std::string& Detail() const { return detail_; }
  // The last send was refused for what the row holds (bad text, a value out of range), not
  // for the server's state: sending other rows may still succeed.
  bool RowRefused() const { return row_refused_; }

  // Tests: runs inside the transaction after the rows are written, before COMMIT.
  std::function<void(int backend_pid)> BeforeCommit;

 private:
  SinkResult SendOnce(const Row& row);
  SinkResult Connect();
  SinkResult Fail(const Result& r, const char* what);
  std::string Where() const;

  std::string conninfo_, station_;
  std::chrono::seconds timeout_;
  Conn conn_;
  bool schema_ok_ = false;
  bool row_refused_ = false;
  std::string detail_;
};

}  // namespace pg
