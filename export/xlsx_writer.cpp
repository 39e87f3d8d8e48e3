#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>

#include "export/writer.hpp"

namespace zexp {
namespace {

constexpr double kUnixEpochInExcel = 25569.0;  // 1970-01-01 as a spreadsheet day number
constexpr double kMsPerDay = 86'400'000.0;

// Two sheets: one row per survey, and the item answers and times of the surveys that have them.
class XlsxWriter : public TableWriter {
 public:
  explicit XlsxWriter(std::string path) : path_(std::move(path)) {}
  ~XlsxWriter() override {
    if (book_) workbook_close(book_);
  }

  void Begin(const Table& table, int64_t rows) override {
    if (rows + 1 > LXW_ROW_MAX)
      throw WriteError("more surveys than a spreadsheet holds (" + std::to_string(LXW_ROW_MAX - 1) +
                       "); export to CSV or SPSS instead");
    lxw_workbook_options opt{};
    opt.constant_memory = LXW_TRUE;
    opt.use_zip64 = LXW_TRUE;
    book_ = workbook_new_opt(path_.c_str(), &opt);
    if (!book_) throw WriteError("cannot create the workbook");
    // The long table is one row per answer.
    surveys_ = workbook_add_worksheet(
        book_, table.Options().Layout == Shape::Long ? "Ответы" : "Опросы");
    bold_ = workbook_add_format(book_);
    format_set_bold(bold_);
    date_ = workbook_add_format(book_);
    format_set_num_format(date_, "yyyy-mm-dd hh:mm:ss.000");
    columns_ = &table.Columns();
    for (std::size_t i = 0; i < columns_->size(); ++i) {
      const Column& c = (*columns_)[i];
      if (c.Name == "survey_id") id_ = i;
      (c.Item ? itemCol_ : surveyCol_).push_back(i);
    }
    Header(surveys_, surveyCol_);
    // The answers sheet begins with the survey id, to join the sheets on.
    if (!itemCol_.empty()) {
      items_ = workbook_add_worksheet(book_, "Ответы");
      itemCol_.insert(itemCol_.begin(), id_);
      Header(items_, itemCol_);
    }
  }

  void Sheet(const std::string& name, const std::vector<std::vector<std::string>>& rows) override {
    lxw_worksheet* ws = workbook_add_worksheet(book_, name.c_str());
    if (!ws) throw WriteError("cannot add the sheet " + name);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t x = 0; x < rows[r].size(); ++x) {
        const std::string& v = rows[r][x];
        if (v.empty()) continue;
        double number = 0;
        auto p = std::from_chars(v.data(), v.data() + v.size(), number);
        auto row = static_cast<lxw_row_t>(r);
        auto col = static_cast<lxw_col_t>(x);
        if (p.ec == std::errc() && p.ptr == v.data() + v.size())
          Check(worksheet_write_number(ws, row, col, number, nullptr));
        else
          Check(worksheet_write_string(ws, row, col, v.c_str(), r == 0 ? bold_ : nullptr));
      }
    }
  }

  void Row(const std::vector<Cell>& cells) override {
    ++surveyRow_;
    Write(surveys_, surveyRow_, surveyCol_, cells);
    if (items_ && cells[itemCol_.back()].Present) Write(items_, ++itemRow_, itemCol_, cells);
  }

  void End() override {
    lxw_error err = workbook_close(book_);
    book_ = nullptr;
    if (err != LXW_NO_ERROR) throw WriteError(lxw_strerror(err));
  }

 private:
  void Header(lxw_worksheet* ws, const std::vector<std::size_t>& cols) {
    worksheet_freeze_panes(ws, 1, 0);
    for (lxw_col_t x = 0; x < cols.size(); ++x) {
      const Column& c = (*columns_)[cols[x]];
      double width = std::max<double>(c.Width, static_cast<double>(c.Name.size())) + 2;
      worksheet_set_column(ws, x, x, width, c.Type == Kind::DateTime ? date_ : nullptr);
      Check(worksheet_write_string(ws, 0, x, c.Name.c_str(), bold_));
    }
  }

  void Write(lxw_worksheet* ws, lxw_row_t row, const std::vector<std::size_t>& cols,
             const std::vector<Cell>& cells) {
    for (lxw_col_t x = 0; x < cols.size(); ++x) {
      const Column& c = (*columns_)[cols[x]];
      const Cell& cell = cells[cols[x]];
      if (!cell.Present) continue;
      switch (c.Type) {
        case Kind::Integer:
        case Kind::Code:
          Check(worksheet_write_number(ws, row, x, static_cast<double>(cell.Number), nullptr));
          break;
        case Kind::DateTime:
          Check(worksheet_write_number(ws, row, x, cell.Number / kMsPerDay + kUnixEpochInExcel,
                                       date_));
          break;
        case Kind::Decimal:
          Check(worksheet_write_number(ws, row, x, cell.Real, nullptr));
          break;
        case Kind::Text:
        case Kind::Word:
          Check(worksheet_write_string(ws, row, x, CellText(c, cell).c_str(), nullptr));
          break;
      }
    }
  }

  static void Check(lxw_error err) {
    if (err != LXW_NO_ERROR) throw WriteError(lxw_strerror(err));
  }

  std::string path_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet *surveys_ = nullptr, *items_ = nullptr;
  lxw_format *bold_ = nullptr, *date_ = nullptr;
  const std::vector<Column>* columns_ = nullptr;
  std::vector<std::size_t> surveyCol_, itemCol_;
  std::size_t id_ = 0;
  lxw_row_t surveyRow_ = 0, itemRow_ = 0;
};

}  // namespace

std::unique_ptr<TableWriter> MakeXlsxWriter(const std::string& path) {
  return std::make_unique<XlsxWriter>(path);
}

}  // namespace zexp
