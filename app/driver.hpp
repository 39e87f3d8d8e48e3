// The program driver: start-up in its fixed order and the mode loop with its gates, run by a
// Station that owns what the modes remember between them.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "dbf/table.hpp"
#include "protocol/protocol.hpp"
#include "protocol/sink.hpp"
#include "store/protocol_db.hpp"
#include "survey/item_set.hpp"
#include "survey/state/state.hpp"

namespace pg {
class CentralSender;
}

// The program and its version, as protocols name it ("zr7 1.2.3").
std::string StationVersion();

inline constexpr int kNoInputExit = 2;
// An automatic run whose survey the operator abandoned.
inline constexpr int kAbandonedExit = 4;

// One run of the station: the survey state, the last survey and what its sinks did with it, the
// register's table, the central sender, how the protocol database is opened. The modes take
// all of it from here, never from file-scope records.
class Station {
 public:
  // Every survey shows the items of `items` (kept by reference: it outlives the station); db
  // says how zr7.db is opened (tests shorten the wait or inject faults).
  explicit Station(const ItemSet& items = BuiltInItemSet(), ProtocolDbOptions db = {});
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Runs the station with the given command line on the backend already set. Returns the exit
  // code; after a run-time error, report holds its one-line report for standard error. Input
  // that ends for good (plat::InputEnded) gives kNoInputExit, with the reason in report.
  int Run(int argc, const char* const* argv, std::string& report);

  // Appends the finished survey to the register and, under the register's lock, to the
  // protocol database; the operator is told of each failure, once, and confirms. p gets its
  // record number and status. True when the register stored it.
  bool StoreSurvey(Protocol& p);
  // The last survey of the run, or nullptr before the first.
  const Protocol* LastProtocol() const { return last_ ? &*last_ : nullptr; }
  // The survey state of the run: the form's particulars, the gates and marks, the folder.
  const SurveyState& State() const { return survey_; }

 private:
  // The survey and the two result steps, which show and print the last survey.
  void RunSurvey();
  void ShowResults();
  void PrintResultsMode();
  void StartUp(int argc, const char* const* argv);
  void StartCentral();
  std::string CentralLine() const;
  void CheckOutputFolder(const std::string& given);
  [[noreturn]] void ModeLoop();
  [[noreturn]] void EndOfWork();
  void UpdateMarks();
  void StoreAbandoned(const Protocol& p, bool told);
  void ForgetSurvey();

  const ItemSet& items_;
  SurveyState survey_;
  ProtocolDbOptions db_;
  // The last survey of the run as every step after it takes it; kept in memory whatever the
  // stores did with it.
  std::optional<Protocol> last_;
  bool lastInDb_ = false;  // its store succeeded, so marks are worth sending
  SinkResult lastRecord_;  // what the register did with it
  DbfTable resultTable_;   // the register's table, reused by every survey of the run
  // The central database, when one is configured: every survey also goes there, from a thread
  // of its own. centralProblem_ is a configuration that cannot be used.
  std::unique_ptr<pg::CentralSender> central_;
  std::string centralProblem_;
};

// A station of its own for one run.
int RunStation(int argc, const char* const* argv, std::string& report,
               const ItemSet& items = BuiltInItemSet(), const ProtocolDbOptions& db = {});
