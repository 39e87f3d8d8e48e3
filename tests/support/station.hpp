// Whole-program test helpers: a temporary working folder and key scripts for the station.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "tests/support/scripted_backend.hpp"
#include "tests/support/temp_folder.hpp"

namespace test {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Menu item 1..5 from wherever the bar is.
void ChooseItem(test::ScriptedBackend& s, int item);
// The form with the given texts (typed as keys; Latin letters become Cyrillic), sex key and
// year ("" types Ж and 1991), then the instruction, then the 57 answers (1 yes, 2 no).
struct Respondent {
  std::string surname, firstName, patronymic, sex, workplace, year;
};
void ScriptSurvey(test::ScriptedBackend& s, const Respondent& r,
                  const std::array<int, 57>& answers);
std::array<int, 57> AllAnswers(int code);
// Results on screen: both screens acknowledged.
void ScriptShowResults(test::ScriptedBackend& s);

// Runs a command, returns its standard output; exit status in status.
std::string RunCommand(const std::string& cmd, int& status);

}  // namespace test
