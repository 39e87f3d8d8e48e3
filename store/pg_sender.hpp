// The station's central-database sink: surveys go to the server from a thread of their own,
// so the screen never waits for the network. zr7.db is the outbox; what waits is sent again
// at start-up, after every survey and, while something waits, every minute or so.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "protocol/sink.hpp"

namespace pg {

struct SenderStatus {
  long long Waiting = 0;  // surveys not yet on the server
  bool Trouble = false;   // the last attempt did not reach, or was refused by, the server
  std::string Reason;     // operator words for that trouble
  std::string Detail;     // the server's or the file's words
  long long Refused = 0;  // set aside: the server will not take them (zr7 --check names them)
};

struct SenderOptions {
  std::chrono::seconds Timeout{5};  // connect and statement
  std::chrono::seconds Retry{60};   // while something waits
};

class CentralSender : public ProtocolSink {
 public:
  // `dbPath` is the outbox (zr7.db); `station` names this sender on the server. A round for
  // what already waits starts at once.
  CentralSender(std::string dbPath, std::string conninfo, std::string station,
                SenderOptions o = {});
  ~CentralSender() override;  // waits for a send in flight only briefly; zr7.db keeps it

  // Queued, never sent here: Stored means the sender holds it (zr7.db and memory).
  SinkResult Store(const Protocol& p) override;
  SinkResult Update(const Protocol& p) override { return Store(p); }
  void Kick();  // send what waits now

  SenderStatus Status() const;
  // The operator's line while surveys wait and the server is in trouble; empty otherwise.
  std::string OperatorLine() const;
  // Tests: true once the round for everything sent or kicked so far has ended (what it could
  // not send stays queued), false after `limit`.
  bool WaitIdle(std::chrono::milliseconds limit) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

// "Не отправлено на сервер: N (reason)" and "отклонено сервером: M", or empty when nothing
// waits in trouble and nothing was refused.
std::string WaitingLine(const SenderStatus& s);

}  // namespace pg
