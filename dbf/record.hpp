// The register of all surveys: one record per finished survey appended to ZR7.DBF in the
// output folder.
#pragma once
#include <cstdint>
#include <string>

#include "dbf/table.hpp"
#include "protocol/sink.hpp"

// What became of a survey's record; everything but Stored leaves the file as it was.
enum class RegisterOutcome : uint8_t {
  Stored,
  CannotCreate,  // no register there and none can be made (Error tells the code)
  Unreadable,    // there but cannot be opened or read (Error)
  Locked,        // another station held it past the wait
  NotATable,     // the file is not a dBase III table
  OtherLayout,   // a table with other fields than the register's
  Uncounted,     // the file holds records past its count
  Full,          // 32 767 records, the most a register can count
  WriteFailed,   // writing the record failed (Error)
};

struct RegisterResult {
  RegisterOutcome What = RegisterOutcome::Stored;
  int Error = 0;     // the I/O error code, where one failed
  std::string File;  // the register's path as the operator knows it
  operator bool() const { return What == RegisterOutcome::Stored; }  // NOLINT: stored or not
};

// Appends the record of the survey p and says what happened; it draws nothing. p gets the
// record number and the register's status word. When underLock is given, p is stored there
// after the record is on disk and counted and before the register's lock is let go, so the two
// differ by at most this survey whatever stops the station; where the register refused the
// survey, p is stored there all the same, saying why. underLockResult receives its result.
// The table is the run's own where one is given (the station keeps one for its whole run).
RegisterResult WriteResultRecord(Protocol& p, ProtocolSink* underLock = nullptr,
                                 SinkResult* underLockResult = nullptr, DbfTable* table = nullptr);

// The status word a protocol keeps for the outcome: "stored", "full", "locked", "layout", ...
const char* RegisterStatusWord(RegisterOutcome what);

// The register as one of the places a finished survey goes.
class RegisterSink : public ProtocolSink {
 public:
  explicit RegisterSink(ProtocolSink* underLock = nullptr, DbfTable* table = nullptr)
      : underLock_(underLock), table_(table) {}
  SinkResult Store(const Protocol& p) override;
  const RegisterResult& Register() const { return register_; }
  const SinkResult& UnderLock() const { return inner_; }
  const Protocol& Stored() const { return stored_; }  // p with its record number and status

 private:
  ProtocolSink* underLock_;
  DbfTable* table_;
  RegisterResult register_;
  SinkResult inner_;
  Protocol stored_;
};
// Whether the register in the output folder could take a record, changing nothing: Stored
// when it can (or when there is none yet, or another station holds it just now).
RegisterResult CheckRegister(const std::string& outputDir);

// Why the record was not stored, in words the operator can act on (CP866); empty when stored.
std::string RegisterReasonText(const RegisterResult& r);
