// The validity flags analysts filter on, each with a threshold the user can set.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export/scratch_db.hpp"
#include "export/survey_row.hpp"

namespace zexp {

struct Thresholds {
  int LieMin = 5;           // L at or above this is flagged (of 9)
  int FastMedianMs = 1000;  // median response time below this is too fast
  int FastTotalS = 60;      // or the 57 response times together below this
  int RunLength = 15;       // this many identical answers in a row
  int RetestDays = 30;      // the same person tested again within this many days
};

struct Flags {
  std::optional<bool> LieHigh, TooFast, LongRun, AllSame, Retest;
};

// A name as the same-person test compares it: trimmed and upper-cased, Ё as Е.
std::string NormalName(std::string_view s);

// The respondent as the same-person test sees them: names trimmed and upper-cased (Ё as Е),
// with the birth year. Empty when all three names are empty.
std::string PersonKey(const SurveyRow& row);

// Remembers when each person was tested: one 64-bit hash and one time per survey, kept in a
// scratch database so that memory does not grow with the number of surveys.
class RetestIndex {
 public:
  RetestIndex();
  void Add(const SurveyRow& row);
  void Seal();
  // True when the same person has an earlier survey no more than `days` days before this one.
  std::optional<bool> Retested(const SurveyRow& row, int days) const;

 private:
  ScratchDb db_;
  ScratchDb::Query add_;
  mutable ScratchDb::Query earlier_;
};

Flags FlagsOf(const SurveyRow& row, const Thresholds& t, const RetestIndex& index);

}  // namespace zexp
