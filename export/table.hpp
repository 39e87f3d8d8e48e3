// The exported table: its columns with their Russian labels, and the cells of one survey.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/norms.hpp"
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
  Decimal,   // a fractional number (Cell::Real), shown with Column::Width's decimals below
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
  int Decimals = 0;   // digits after the point of a Decimal
};

struct ItemTexts;

struct Cell {
  bool Present = false;
  int64_t Number = 0;
  std::string Text;
  double Real = 0;  // of a Decimal
};

// Wide: one row per survey with the answers a1..a57; Keyed: the same with k1..k57, 1 where
// the answer is the keyed one; Long: one row per survey and item.
enum class Shape : uint8_t { Wide, Keyed, Long };

inline Cell NumberCell(int64_t v) { return Cell{true, v, {}, 0}; }
inline Cell TextCell(std::string s) { return Cell{true, 0, std::move(s), 0}; }
inline Cell RealCell(double v) { return Cell{true, 0, {}, v}; }

// Completed years at the survey as the year of its local start minus the birth year; -1 when
// either is unknown.
int AgeAtSurvey(const SurveyRow& row);

struct TableOptions {
  bool Pseudonymise = false;
  std::string Key;             // keys the survey and station codes when pseudonymising
  bool KeepWorkplace = false;  // pseudonymised, yet with the workplace
  Thresholds Limits;
  Shape Layout = Shape::Wide;
  const norms::Norms* Norms = nullptr;  // adds T, percentile rank and interval per scale
  bool AbandonedColumn = false;         // the item an abandoned survey stopped at
};

class Table {
 public:
  explicit Table(const TableOptions& o);
  const std::vector<Column>& Columns() const { return columns_; }
  const std::vector<const LabelSet*> LabelSets() const;
  // The cells of one survey, in column order; person is the keyed code when pseudonymising.
  void Cells(const SurveyRow& row, const Flags& flags, const std::string& person,
             std::vector<Cell>& out) const;
  // Rows each survey makes (57 in the long table), and the cells of row k of them.
  int RowsPerSurvey() const { return options_.Layout == Shape::Long ? kItems : 1; }
  void RowCells(const SurveyRow& row, const Flags& flags, const std::string& person, int k,
                std::vector<Cell>& out) const;
  const TableOptions& Options() const { return options_; }
  // The item columns' labels: the texts of the one set the table's surveys showed, or, with
  // none, why not (the number of each item then leads the label). Built-in texts until told.
  void LabelItems(const ItemTexts* texts, const std::string& why);
  // Widens the text columns to hold these cells (formats that fix string widths up front).
  void Widen(const std::vector<Cell>& cells);
  // The longest text of column i seen by Widen, in bytes; at least 1.
  int TextBytes(std::size_t i) const { return textBytes_[i]; }

 private:
  const LabelSet* AddSet(std::string name, std::vector<ValueLabel> labels,
                         std::vector<int> missing = {});
  void Add(std::string name, std::string label, Kind type, Measure m, int width,
           const LabelSet* labels = nullptr, bool item = false, int decimals = 0);
  // The long table (long.cpp) and the columns of applied norms (norm_columns.cpp).
  void LongColumns();
  void LongCells(const SurveyRow& row, int item, std::vector<Cell>& out) const;
  void NormColumns();
  void NormCells(const SurveyRow& row, std::vector<Cell>& out) const;

  TableOptions options_;
  std::vector<std::unique_ptr<LabelSet>> sets_;
  std::vector<Column> columns_;
  std::vector<int> textBytes_;
  const LabelSet* answer_ = nullptr;
  const LabelSet* flag_ = nullptr;
};

}  // namespace zexp
