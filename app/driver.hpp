// The program driver: start-up in its fixed order and the mode loop with its gates.
#pragma once
#include <string>

#include "protocol/protocol.hpp"
#include "store/protocol_db.hpp"
#include "survey/item_set.hpp"

// The program and its version, as protocols name it ("zr7 1.2.3").
std::string StationVersion();

// Runs the station with the given command line on the backend already set. Returns the exit
// code; after a run-time error, report holds its one-line report for standard error. Input
// that ends for good (plat::InputEnded) gives kNoInputExit, with the reason in report. Every
// survey shows the items of `items`.
inline constexpr int kNoInputExit = 2;
// An automatic run whose survey the operator abandoned.
inline constexpr int kAbandonedExit = 4;
int RunStation(int argc, const char* const* argv, std::string& report,
               const ItemSet& items = BuiltInItemSet());

// The survey and the two result steps, for the whole-program tests.
void RunSurvey(const ItemSet& items = BuiltInItemSet());
void ShowResults();
void PrintResultsMode();
// Appends the finished survey to the register and, under the register's lock, to the protocol
// database; the operator is told of each failure, once, and confirms. p gets its record
// number and status. True when the register stored it.
bool StoreSurvey(Protocol& p);
// The register alone, for the particulars and scores in Survey; its failure told once.
bool StoreResultRecord();
// The last survey of the run, or nullptr before the first.
const Protocol* LastProtocol();
// How the protocol database is opened (tests shorten the wait or inject faults).
void SetProtocolDbOptions(const ProtocolDbOptions& o);
