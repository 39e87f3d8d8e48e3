// The exported table: its columns with their Russian labels, and the cells of one survey.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/survey_row.hpp"
#include "export/validity.hpp"

namespace zexp {

enum class Kind : uint8_t {
  Text,      // a string
  Integer,   // a number
  DateTime,  // local time of the station, milliseconds since 1970
  Date,      // a local day, as milliseconds since 1970 at its midnight
  Code,      // a number with value labels; text outputs show the number
  Word,      // a number with value labels; text outputs show the label
};
enum class Measure : uint8_t { Nominal, Ordinal, Scale };

struct ValueLabel {
  int Code;
  std::string Label;
};

struct LabelSet {
  std::string Name;
  std::vector<ValueLabel> Labels;
  std::vector<int> Missing;  // codes declared missing (statistics packages)
  const std::string* Find(int code) const;
};

struct Column {
  std::string Name;   // ASCII, valid in every package
  std::string Label;  // Russian, UTF-8
  Kind Type = Kind::Text;
  Measure Level = Measure::Nominal;
  const LabelSet* Labels = nullptr;
  bool Item = false;  // one of the per-item answers and times
  int Width = 10;     // display width in characters
};

struct Cell {
  bool Present = false;
  int64_t Number = 0;
  std::string Text;
};

struct TableOptions {
  bool Pseudonymise = false;
  std::string Key;             // keys the survey and station codes when pseudonymising
  bool KeepWorkplace = false;  // pseudonymised, yet with the workplace
  Thresholds Limits;
};

class Table {
 public:
  explicit Table(const TableOptions& o);
  const std::vector<Column>& Columns() const { return columns_; }
  const std::vector<const LabelSet*> LabelSets() const;
  // The cells of one survey, in column order; person is the keyed code when pseudonymising.
  void Cells(const SurveyRow& row, const Flags& flags, const std::string& person,
             std::vector<Cell>& out) const;
  // Widens the text columns to hold these cells (formats that fix string widths up front).
  void Widen(const std::vector<Cell>& cells);
  // The longest text of column i seen by Widen, in bytes; at least 1.
  int TextBytes(std::size_t i) const { return textBytes_[i]; }

 private:
  TableOptions options_;
  std::vector<std::unique_ptr<LabelSet>> sets_;
  std::vector<Column> columns_;
  std::vector<int> textBytes_;
};

}  // namespace zexp
