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

class PgSink : public ProtocolSink {
 public:
  // `station` names the sender in every row it sends.
  PgSink(std::string conninfo, std::string station,
         std::chrono::seconds timeout = std::chrono::seconds(5));

  // Stored: the server holds the survey (now or from an earlier send). Refused: the server is
  // there but will not take it (login, read-only, schema, rights). Failed: not reached, or
  // the connection broke; nothing of the survey is on the server then.
  SinkResult Store(const Protocol& p) override;
  // Marks only ever go from 0 to 1, so an update is a send that may raise them.
  SinkResult Update(const Protocol& p) override { return Store(p); }

  // The server's own words for the last failure, one line (never the connection string).
  const std::string& Detail() const { return detail_; }

  // Tests: runs inside the transaction after the rows are written, before COMMIT.
  std::function<void(int backend_pid)> BeforeCommit;

 private:
  SinkResult StoreOnce(const Protocol& p);
  SinkResult Connect();
  SinkResult Fail(const Result& r, const char* what);
  std::string Where() const;

  std::string conninfo_, station_;
  std::chrono::seconds timeout_;
  Conn conn_;
  bool schema_ok_ = false;
  std::string detail_;
};

// 'YYYY-MM-DDTHH:MM:SS.mmmZ' for milliseconds since 1970 UTC.
std::string UtcText(int64_t ms);

}  // namespace pg
