/*
 * Writes the table as CSV to a file descriptor that the caller opened and that is not closed here.
 * Begin writes the header, Row turns each cell into text and quotes it where needed, and End sends
 * what is still buffered, so they must be called in that order. CellText gives decimals with a
 * point; the changes made for spreadsheets come after it, in the writer.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "export/timefmt.hpp"
#include "export/writer.hpp"
#include "platform/private_files.hpp"

namespace zexp {

std::string CellText(const Column& c, const Cell& cell) {
  if (!cell.Present) return {};
  switch (c.Type) {
    case Kind::Text:
      return cell.Text;
    case Kind::DateTime: {
      // The % operator keeps the sign, so times before 1970 need the second step: -1 gives -1 +
      // 1000 = 999.
      int64_t ms = ((cell.Number % 1000) + 1000) % 1000;
      std::string t = FormatDateTime(cell.Number) + ".000";
      // to_chars does not pad, so the digits are written over the end of ".000": 7 takes the last
      // place and gives ".007".
      auto d = std::to_chars(t.data() + t.size() -
                                 (ms < 10    ? 1
                                  : ms < 100 ? 2
                                             : 3),
                             t.data() + t.size(), ms);
      (void)d;
      return t;
    }
    case Kind::Date:
      return FormatDateTime(cell.Number).substr(0, 10);
    case Kind::Decimal: {
      char buf[64];
      auto r =
          std::to_chars(buf, buf + sizeof buf, cell.Real, std::chars_format::fixed, c.Decimals);
      return std::string(buf, r.ptr);
    }
    case Kind::Word:
      if (c.Labels)
        if (const std::string* l = c.Labels->Find(static_cast<int>(cell.Number))) return *l;
      return std::to_string(cell.Number);
    case Kind::Integer:
    case Kind::Code:
      return std::to_string(cell.Number);
  }
  return {};
}

namespace {

constexpr std::size_t kFlushAt = 1 << 16;

class CsvWriter : public TableWriter {
 public:
  CsvWriter(int fd, CsvStyle style) : fd_(fd), style_(style), sep_(style.Plain ? ',' : ';') {}

  void Begin(const Table& table, int64_t) override {
    columns_ = &table.Columns();
    // The byte order mark lets spreadsheets recognise the file as UTF-8.
    if (!style_.Plain) buf_ = "\xEF\xBB\xBF";
    bool first = true;
    for (const Column& c : *columns_) {
      if (!first) buf_ += sep_;
      first = false;
      Field(c.Name, false);
    }
    buf_ += "\r\n";
  }

  void Row(const std::vector<Cell>& cells) override {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) buf_ += sep_;
      const Column& c = (*columns_)[i];
      std::string text = CellText(c, cells[i]);
      // A spreadsheet in a Russian locale reads a decimal comma; programs read the point.
      if (c.Type == Kind::Decimal && !style_.Plain)
        std::replace(text.begin(), text.end(), '.', ',');
      // Only Text columns are tested for formulas, so a negative number keeps its bare minus.
      Field(text, c.Type == Kind::Text);
    }
    buf_ += "\r\n";
    if (buf_.size() >= kFlushAt) Flush();
  }

  void End() override { Flush(); }

 private:
  // Quoted when it holds the separator, a quote or a line break (RFC 4180). For spreadsheets a
  // text that starts like a formula gets a leading apostrophe, so a typed name never runs.
  void Field(const std::string& given, bool text) {
    const std::string& v = style_.Visible ? plat::VisibleText(given) : given;
    bool formula =
        text && !style_.Plain && !v.empty() &&
        (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r');
    bool quote = v.find_first_of(style_.Plain ? ",\"\r\n" : ";\"\r\n") != std::string::npos;
    // The apostrophe goes inside the quotes, as part of the field: =1;2 becomes "'=1;2", and a"b
    // becomes "a""b".
    if (quote) buf_ += '"';
    if (formula) buf_ += '\'';
    for (char ch : v) {
      if (ch == '"') buf_ += '"';
      buf_ += ch;
    }
    if (quote) buf_ += '"';
  }

  void Flush() {
    std::size_t done = 0;
    while (done < buf_.size()) {
      // A write may take only part of the buffer, so done moves on by what it took; an interrupted
      // call is repeated, and a result of 0 counts as failure rather than looping forever.
      ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw WriteError(std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    buf_.clear();
  }

  int fd_;
  CsvStyle style_;
  char sep_;
  const std::vector<Column>* columns_ = nullptr;
  std::string buf_;
};

}  // namespace

std::unique_ptr<TableWriter> MakeCsvWriter(int fd, CsvStyle style) {
  return std::make_unique<CsvWriter>(fd, style);
}

}  // namespace zexp
