// The validity flags analysts filter on, each with a threshold the user can set.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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

// Remembers when each person was tested: one 64-bit hash and one time per survey, sorted.
class RetestIndex {
 public:
  void Add(const SurveyRow& row);
  void Seal();
  // True when the same person has an earlier survey no more than `days` days before this one.
  std::optional<bool> Retested(const SurveyRow& row, int days) const;

 private:
  // 16 bytes: the person's hash in two halves, the start in milliseconds since 1970 (whole
  // minutes would hide a survey taken again within the same minute).
  struct Entry {
    uint32_t PersonHi, PersonLo;
    int64_t StartedMs;
    auto Tie() const { return std::tie(PersonHi, PersonLo, StartedMs); }
    bool operator<(const Entry& o) const { return Tie() < o.Tie(); }
  };
  static Entry EntryOf(uint64_t person, int64_t startedMs);
  std::vector<Entry> entries_;
};

Flags FlagsOf(const SurveyRow& row, const Thresholds& t, const RetestIndex& index);

}  // namespace zexp
