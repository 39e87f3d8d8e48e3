// The summary of an export: per scale and sex N, mean, SD, KR-20 with its 95 % interval, the
// corrected item-total correlations, and the counts of each validity flag. Sums only, so
// memory does not grow with the surveys.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "export/psychometrics.hpp"
#include "export/survey_row.hpp"
#include "export/validity.hpp"

namespace zexp {

using TextTable = std::vector<std::vector<std::string>>;

class Summary {
 public:
  Summary();
  void Add(const SurveyRow& row, const Flags& flags);
  // Three tables: scales, item-total correlations, validity flags; each with a header row.
  std::vector<TextTable> Tables() const;
  // The tables one after another with a blank row between (a spreadsheet's sheet).
  TextTable Sheet() const;
  // The tables aligned in columns, for standard output.
  std::string Text() const;

 private:
  static constexpr int kGroups = 3;  // М, Ж, both
  struct Scale {
    int n = 0;
    double sum = 0, sum2 = 0;
  };
  std::array<std::array<Scale, 3>, kGroups> scores_{};
  std::vector<ItemStats> items_;  // [group * 3 + scale]
  std::array<std::array<int, 5>, kGroups> flagged_{}, known_{};
};

}  // namespace zexp
