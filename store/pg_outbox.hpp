// The outbox: zr7.db's surveys whose sent_utc is still NULL. Each is marked sent only after
// the central server committed it, so a station stopped at any moment re-sends at most the
// survey in flight, and the server keeps that once.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "protocol/protocol.hpp"
#include "store/pg_sink.hpp"

namespace pg {

struct OutboxRound {
  int Sent = 0;
  int SetAside = 0;       // refused by the server for what they hold, this round
  long long Waiting = 0;  // still unsent afterwards; -1 when zr7.db could not be read
  SinkResult Last;        // the send or the local fault that ended the round
  std::string Detail;     // its words, one line
};

class Outbox {
 public:
  explicit Outbox(std::string dbPath) : path_(std::move(dbPath)) {}
  const std::string& Path() const { return path_; }

  // Every unsent survey of zr7.db, oldest first, until the server does not take one. A row the
  // server refuses for what it holds is set aside with the server's words, and the rest go on.
  OutboxRound SendUnsent(PgSink& sink);
  // A survey the station holds in memory (zr7.db may have failed to take it): sent, then
  // marked sent in zr7.db where it is there. Its row is marked unsent first, so marks raised
  // since an earlier send go out again if this one fails.
  SinkResult SendProtocol(PgSink& sink, const Protocol& p, std::string* detail = nullptr);
  long long Waiting();
  // Surveys set aside, with the server's reason, oldest first; empty when there are none or
  // zr7.db cannot be read.
  struct Refusal {
    std::string Id, StartedUtc, Reason;
    bool Local = false;  // kept back by the station itself, never offered to the server
  };
  std::vector<Refusal> Refused();
  // Whether zr7.db holds the survey (sent or not); false also when it cannot be read.
  bool Holds(const std::string& id);

  // Tests: the server has committed the survey and zr7.db is not yet marked.
  std::function<void(const std::string& id)> AfterCommit;

 private:
  std::string path_;
};

}  // namespace pg
