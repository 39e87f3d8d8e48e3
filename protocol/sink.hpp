// Where a finished survey goes: the register, the archive, the protocol database, the central
// database. Each sink stores what it is given and says what happened; none of them draws.
#pragma once
#include <string>

#include "protocol/protocol.hpp"

struct SinkResult {
  enum class Outcome { Stored, Refused, Failed };
  Outcome What = Outcome::Stored;
  std::string File;    // the file or destination concerned, UTF-8
  std::string Reason;  // operator words when not stored, UTF-8
  int32_t Record = 0;  // a record number where the sink has them
  std::string Status;  // the sink's own word for the outcome where it keeps one ("stored", "full")
  bool Ok() const { return What == Outcome::Stored; }
};

class ProtocolSink {
 public:
  virtual ~ProtocolSink() = default;
  // A newly finished survey.
  virtual SinkResult Store(const Protocol& p) = 0;
  // A survey stored earlier whose marks (shown, printed) changed; sinks that keep no marks
  // have nothing to do.
  virtual SinkResult Update(const Protocol&) { return {}; }
};
