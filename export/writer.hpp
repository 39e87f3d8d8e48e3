// The output files. A writer takes the rows one at a time and keeps none of them.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/table.hpp"

namespace zexp {

enum class Format { Csv, Xlsx, Sav, Dta };

struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TableWriter {
 public:
  virtual ~TableWriter() = default;
  // rows is the exact number of rows that follow (some formats store it up front).
  virtual void Begin(const Table& table, int64_t rows) = 0;
  virtual void Row(const std::vector<Cell>& cells) = 0;
  // A sheet of text beside the table (the codebook, the summary), where the format has sheets;
  // cells that read as numbers are stored as numbers. Called after the rows, before End.
  virtual void Sheet(const std::string& name, const std::vector<std::vector<std::string>>& rows) {
    (void)name;
    (void)rows;
  }
  // Completes the file; throws WriteError when it could not be written.
  virtual void End() = 0;
};

struct CsvStyle {
  bool Plain = false;    // comma, no byte-order mark
  bool Visible = false;  // for a terminal: control characters shown as escapes
};

// path is the file to write (a temporary name beside the output); fd is open on it where the
// format writes through a descriptor.
std::unique_ptr<TableWriter> MakeCsvWriter(int fd, CsvStyle style);
std::unique_ptr<TableWriter> MakeXlsxWriter(const std::string& path);
std::unique_ptr<TableWriter> MakeStatWriter(int fd, Format format);

// Text of a cell as the text outputs show it ("" when missing).
std::string CellText(const Column& c, const Cell& cell);

}  // namespace zexp
