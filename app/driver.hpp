// The program driver: start-up in its fixed order and the mode loop with its gates.
#pragma once
#include <string>

// Runs the station with the given command line on the backend already set. Returns the exit
// code; after a run-time error, report holds its one-line report for standard error.
int RunStation(int argc, const char* const* argv, std::string& report);

// The survey and the two result steps, for the whole-program tests.
void RunSurvey();
void ShowResults();
void PrintResultsMode();
// Appends the finished survey to the register; when it was not stored the operator is told
// why, once, and confirms. True when stored.
bool StoreResultRecord();
