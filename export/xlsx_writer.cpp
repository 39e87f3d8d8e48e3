#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "export/writer.hpp"

namespace zexp {
namespace {

constexpr double kUnixEpochInExcel = 25569.0;  // 1970-01-01 as a spreadsheet day number
constexpr double kMsPerDay = 86'400'000.0;

uint64_t Le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool ReadAt(int fd, uint64_t at, unsigned char* buf, std::size_t n) {
  return ::pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

// Reads the zip64 value that stands for a field set to 0xFFFFFFFF: the extra block's record
// holds such fields in a fixed order, only those that overflowed.
bool Zip64Field(const std::string& extra, int index, const bool (&overflowed)[3], uint64_t& v) {
  for (std::size_t x = 0; x + 4 <= extra.size();) {
    auto* e = reinterpret_cast<const unsigned char*>(extra.data() + x);
    uint64_t id = Le(e, 2), len = Le(e + 2, 2);
    if (id == 1) {
      std::size_t at = 4;
      for (int i = 0; i < index; ++i)
        if (overflowed[i]) at += 8;
      if (at + 8 > 4 + len || x + at + 8 > extra.size()) return false;
      v = Le(e + at, 8);
      return true;
    }
    x += 4 + len;
  }
  return false;
}

// Whether the deflated entry at dataAt ends its XML with close (what a truncated temporary
// file of the library loses first).
bool EndsWith(int fd, uint64_t dataAt, uint64_t size, int method, const std::string& close) {
  std::string tail;
  auto keep = [&](const char* p, std::size_t n) {
    tail.append(p, n);
    if (tail.size() > 256) tail.erase(0, tail.size() - 256);
  };
  std::vector<unsigned char> in(1 << 16);
  std::vector<char> out(1 << 16);
  z_stream z{};
  if (method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  bool ok = true, done = method != 8;
  for (uint64_t at = 0; at < size && ok;) {
    std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(in.size(), size - at));
    if (!ReadAt(fd, dataAt + at, in.data(), n)) {
      ok = false;
      break;
    }
    at += n;
    if (method != 8) {
      keep(reinterpret_cast<const char*>(in.data()), n);
      continue;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && !done) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      keep(out.data(), out.size() - z.avail_out);
      if (rc == Z_STREAM_END)
        done = true;
      else if (rc != Z_OK)
        ok = false;
      if (!ok) break;
    }
  }
  if (method == 8) inflateEnd(&z);
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
    tail.pop_back();
  return ok && done && tail.size() >= close.size() &&
         tail.compare(tail.size() - close.size(), close.size(), close) == 0;
}

// The library does not report every failed write (one to its temporary files under a size
// limit passes unnoticed), so the finished archive is checked: its directory must end the
// file exactly, every entry must begin where it says, and every sheet must end its XML.
bool WholeArchive(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char end[22];
  // The workbook has no archive comment: the end record is the last 22 bytes.
  if (!ReadAt(fd, size - 22, end, 22) || std::memcmp(end, "PK\x05\x06", 4) != 0) return false;
  uint64_t entries = Le(end + 10, 2), dirSize = Le(end + 12, 4), dirAt = Le(end + 16, 4);
  uint64_t dirEnd = size - 22;
  if (dirAt == 0xFFFFFFFF || entries == 0xFFFF || dirSize == 0xFFFFFFFF) {
    unsigned char loc[20], rec[56];
    if (size < 22 + 20 || !ReadAt(fd, size - 42, loc, 20) || std::memcmp(loc, "PK\x06\x07", 4))
      return false;
    uint64_t recAt = Le(loc + 8, 8);
    if (!ReadAt(fd, recAt, rec, 56) || std::memcmp(rec, "PK\x06\x06", 4) != 0) return false;
    entries = Le(rec + 32, 8);
    dirSize = Le(rec + 40, 8);
    dirAt = Le(rec + 48, 8);
    dirEnd = recAt;
  }
  if (entries == 0 || dirAt + dirSize != dirEnd) return false;
  uint64_t at = dirAt;
  int sheets = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    unsigned char h[46], local[30];
    if (at + 46 > dirEnd || !ReadAt(fd, at, h, 46) || std::memcmp(h, "PK\x01\x02", 4) != 0)
      return false;
    uint64_t nameLen = Le(h + 28, 2), extraLen = Le(h + 30, 2), commentLen = Le(h + 32, 2);
    uint64_t packed = Le(h + 20, 4), unpacked = Le(h + 24, 4), localAt = Le(h + 42, 4);
    std::string name(nameLen, '\0'), extra(extraLen, '\0');
    if (!ReadAt(fd, at + 46, reinterpret_cast<unsigned char*>(name.data()), nameLen) ||
        !ReadAt(fd, at + 46 + nameLen, reinterpret_cast<unsigned char*>(extra.data()), extraLen))
      return false;
    const bool big[3] = {unpacked == 0xFFFFFFFF, packed == 0xFFFFFFFF, localAt == 0xFFFFFFFF};
    if ((big[1] && !Zip64Field(extra, 1, big, packed)) ||
        (big[2] && !Zip64Field(extra, 2, big, localAt)))
      return false;
    if (localAt >= dirAt || !ReadAt(fd, localAt, local, 30) || std::memcmp(local, "PK\x03\x04", 4))
      return false;
    uint64_t dataAt = localAt + 30 + Le(local + 26, 2) + Le(local + 28, 2);
    if (dataAt + packed > dirAt) return false;
    if (name.rfind("xl/worksheets/", 0) == 0) {
      ++sheets;
      if (!EndsWith(fd, dataAt, packed, static_cast<int>(Le(h + 10, 2)), "</worksheet>"))
        return false;
    }
    at += 46 + nameLen + extraLen + commentLen;
  }
  return at == dirEnd && sheets > 0;
}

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
    surveys_ =
        workbook_add_worksheet(book_, table.Options().Layout == Shape::Long ? "Ответы" : "Опросы");
    bold_ = workbook_add_format(book_);
    format_set_bold(bold_);
    date_ = workbook_add_format(book_);
    format_set_num_format(date_, "yyyy-mm-dd hh:mm:ss.000");
    day_ = workbook_add_format(book_);
    format_set_num_format(day_, "yyyy-mm-dd");
    columns_ = &table.Columns();
    for (std::size_t i = 0; i < columns_->size(); ++i) {
      const Column& c = (*columns_)[i];
      if (c.Name == "survey_id" || c.Name == "survey_code") id_ = i;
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
    if (!WholeArchive(path_)) throw WriteError("the workbook could not be written whole");
  }

 private:
  void Header(lxw_worksheet* ws, const std::vector<std::size_t>& cols) {
    worksheet_freeze_panes(ws, 1, 0);
    for (lxw_col_t x = 0; x < cols.size(); ++x) {
      const Column& c = (*columns_)[cols[x]];
      double width = std::max<double>(c.Width, static_cast<double>(c.Name.size())) + 2;
      lxw_format* f = c.Type == Kind::DateTime ? date_ : c.Type == Kind::Date ? day_ : nullptr;
      worksheet_set_column(ws, x, x, width, f);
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
        case Kind::Date:
          Check(worksheet_write_number(ws, row, x, cell.Number / kMsPerDay + kUnixEpochInExcel,
                                       c.Type == Kind::Date ? day_ : date_));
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
  lxw_format *bold_ = nullptr, *date_ = nullptr, *day_ = nullptr;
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
