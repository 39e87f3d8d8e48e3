// The survey state of a run, owned by the station and passed to whoever fills or reads it,
// and the text helpers every layer shares.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/protocol.hpp"
#include "protocol/scales.hpp"

struct SurveyState {
  std::string Surname;
  std::string FirstName;
  std::string Patronymic;
  std::string Workplace;
  char Sex = 0;              // CP866 'М' (8Ch) or 'Ж' (86h)
  int16_t BirthYear = 0;     // year - 1900
  int16_t Answers[58] = {};  // 1..57: 1 = yes, 2 = no
  ScaleScores Scores;
  int16_t SurveyDone = 0;
  int16_t ResultsOutput = 0;
  int16_t Mode = 1;
  bool SurveyMark = false;
  bool ShownMark = false;
  bool PrintedMark = false;
  std::string OutputName;
  std::string OutputDir;
  int16_t AutoMode = 0;
};

// The respondent's particulars as the form stored them (CP866) into p, as UTF-8; the birth
// year in full.
void TakeParticulars(Protocol& p, const SurveyState& form);

// Strings hold at most 255 characters unless a smaller maximum is given; longer text keeps
// its first characters.
inline std::string Str(std::string_view s, std::size_t max = 255) {
  return std::string(s.substr(0, max));
}
