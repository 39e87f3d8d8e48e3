// The protocol database zr7.db in the output folder: every finished survey with its answers,
// response times and station, for the psychologist and for analysis tools.
#pragma once
#include <string>
#include <vector>

#include "protocol/sink.hpp"
#include "store/sqlite.hpp"

inline constexpr const char* kProtocolDbName = "zr7.db";
inline constexpr int kProtocolSchemaVersion = 6;

struct ProtocolDbOptions {
  int busyTimeoutMs = 10000;  // another station's write in progress: wait this long
  const char* vfs = nullptr;  // the SQLite file layer (tests inject faults through one)
};

// Why a database could not be used or written, as the register_status-like short word the
// tests and the check see; the operator's words go with it in SinkResult::Reason.
enum class DbFault { None, Busy, Full, Io, Damaged, Newer, Foreign, Refused, Duplicate, Missing };
const char* DbFaultWord(DbFault f);

// Opens the database at path (creating it when there is no file) and brings its schema to the
// current version. A file that is not a protocol database of ours, is damaged, or was made by a
// newer station is left exactly as it is. With begun given, a new file's schema is left in an
// open write transaction for the caller's first write to join (*begun is then true), so the
// file is born with its first survey in one commit; the caller commits or rolls back.
DbFault OpenProtocolDb(const std::string& path, sql::Db& db, const ProtocolDbOptions& o,
                       std::string* detail = nullptr, bool create = true, bool* begun = nullptr);

class ProtocolDb : public ProtocolSink {
 public:
  explicit ProtocolDb(const std::string& outputDir, ProtocolDbOptions o = {});
  const std::string& Path() const { return path_; }
  // One survey and its answers in one transaction: all of it or nothing. An abandoned one
  // keeps the answers it has and its status says so.
  SinkResult Store(const Protocol& p) override;
  // The shown and printed marks of a stored survey.
  SinkResult Update(const Protocol& p) override;
  DbFault LastFault() const { return fault_; }

 private:
  SinkResult Fault(DbFault f, const std::string& detail);
  std::string path_;
  ProtocolDbOptions opt_;
  DbFault fault_ = DbFault::None;
};

// SQLite's integrity check on an existing database, read-only: None when it says "ok", else
// Damaged with its findings in report (or the fault that kept it from running).
DbFault CheckProtocolDb(const std::string& path, std::string& report);

// Every stored survey with its answers, in the order they were stored (for the check and the
// tests), sound or not. faults, when given, gets one entry per survey: empty, or what in its
// rows no station writes (a time that is not one, an answer missing), the value read then
// being the type's zero.
DbFault LoadProtocols(const std::string& path, std::vector<Protocol>& out,
                      std::string* detail = nullptr, std::vector<std::string>* faults = nullptr);
