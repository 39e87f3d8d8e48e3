#include <readstat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "export/writer.hpp"

namespace zexp {
namespace {

constexpr double kMsPerSecond = 1000.0;
// Seconds from the SPSS epoch (1582-10-14) to 1970-01-01, and milliseconds from the Stata epoch
// (1960-01-01) to 1970-01-01.
constexpr double kSpssEpochToUnix = 12219379200.0;
constexpr double kStataEpochToUnixMs = 315619200000.0;
constexpr std::size_t kDtaLabelChars = 80;  // Stata 14 and later: 80 characters of UTF-8

constexpr double kMsPerDay = 86'400'000.0;

// The library does not stop at every failed write, so the first failure is kept here and the
// writer checks it after every call.
struct Sink {
  int fd;
  int error = 0;
};

ssize_t WriteAll(const void* data, size_t len, void* ctx) {
  auto* sink = static_cast<Sink*>(ctx);
  if (sink->error) return -1;
  auto p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(sink->fd, p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->error = n < 0 ? errno : ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(len);
}

// Cuts a UTF-8 text to at most max characters.
std::string Fit(const std::string& s, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max) return s.substr(0, i);
  }
  return s;
}

readstat_measure_t MeasureOf(Measure m) {
  switch (m) {
    case Measure::Nominal:
      return READSTAT_MEASURE_NOMINAL;
    case Measure::Ordinal:
      return READSTAT_MEASURE_ORDINAL;
    case Measure::Scale:
      return READSTAT_MEASURE_SCALE;
  }
  return READSTAT_MEASURE_UNKNOWN;
}

// SPSS .sav and Stata .dta through one writer; labels, measures and missing codes travel with
// the variables.
class StatWriter : public TableWriter {
 public:
  StatWriter(int fd, Format format) : sink_{fd}, dta_(format == Format::Dta) {
    writer_ = readstat_writer_init();
  }
  ~StatWriter() override { readstat_writer_free(writer_); }

  void Begin(const Table& table, int64_t rows) override {
    columns_ = &table.Columns();
    Check(readstat_set_data_writer(writer_, WriteAll));
    readstat_writer_set_file_label(writer_, "ZR7: результаты опросов");
    const readstat_type_t numeric = dta_ ? READSTAT_TYPE_INT32 : READSTAT_TYPE_DOUBLE;
    std::vector<std::pair<const LabelSet*, readstat_label_set_t*>> sets;
    for (const LabelSet* s : table.LabelSets()) {
      readstat_label_set_t* rs = readstat_add_label_set(writer_, numeric, s->Name.c_str());
      for (const ValueLabel& l : s->Labels) {
        if (dta_)
          readstat_label_int32_value(rs, l.Code, l.Label.c_str());
        else
          readstat_label_double_value(rs, l.Code, l.Label.c_str());
      }
      sets.emplace_back(s, rs);
    }
    for (std::size_t i = 0; i < columns_->size(); ++i) {
      const Column& c = (*columns_)[i];
      readstat_type_t type =
          c.Type == Kind::Text ? READSTAT_TYPE_STRING
          : c.Type == Kind::DateTime || c.Type == Kind::Date || c.Type == Kind::Decimal
              ? READSTAT_TYPE_DOUBLE
              : numeric;
      std::size_t width = c.Type == Kind::Text ? static_cast<std::size_t>(table.TextBytes(i)) : 0;
      readstat_variable_t* v = readstat_add_variable(writer_, c.Name.c_str(), type, width);
      readstat_variable_set_label(v, (dta_ ? Fit(c.Label, kDtaLabelChars) : c.Label).c_str());
      readstat_variable_set_measure(v, MeasureOf(c.Level));
      if (c.Type == Kind::DateTime) {
        readstat_variable_set_format(v, dta_ ? "%tcCCYY-NN-DD_HH:MM:SS.sss" : "DATETIME25.3");
      } else if (c.Type == Kind::Date) {
        readstat_variable_set_format(v, dta_ ? "%tdCCYY-NN-DD" : "DATE11");
      } else if (c.Type == Kind::Decimal) {
        std::string w = std::to_string(c.Width + 2), d = std::to_string(c.Decimals);
        readstat_variable_set_display_width(v, c.Width + 2);
        readstat_variable_set_format(v,
                                     (dta_ ? "%" + w + "." + d + "f" : "F" + w + "." + d).c_str());
      } else if (c.Type != Kind::Text) {
        readstat_variable_set_display_width(v, c.Width);
        // Whole numbers: no decimals shown.
        if (!dta_) readstat_variable_set_format(v, ("F" + std::to_string(c.Width) + ".0").c_str());
      }
      for (auto& [s, rs] : sets) {
        if (s != c.Labels) continue;
        readstat_variable_set_label_set(v, rs);
        // Stata has no declared missing codes; there a code stays a plain value.
        if (!dta_)
          for (int m : s->Missing) Check(readstat_variable_add_missing_double_value(v, m));
      }
      vars_.push_back(v);
    }
    if (dta_) {
      Check(readstat_writer_set_file_format_version(writer_, 118));
      Check(readstat_begin_writing_dta(writer_, &sink_, rows));
    } else {
      Check(readstat_writer_set_compression(writer_, READSTAT_COMPRESS_ROWS));
      Check(readstat_begin_writing_sav(writer_, &sink_, rows));
    }
  }

  void Row(const std::vector<Cell>& cells) override {
    Check(readstat_begin_row(writer_));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Column& c = (*columns_)[i];
      const Cell& cell = cells[i];
      readstat_variable_t* v = vars_[i];
      if (!cell.Present) {
        Check(c.Type == Kind::Text ? readstat_insert_string_value(writer_, v, "")
                                   : readstat_insert_missing_value(writer_, v));
      } else if (c.Type == Kind::Text) {
        Check(readstat_insert_string_value(writer_, v, cell.Text.c_str()));
      } else if (c.Type == Kind::Decimal) {
        Check(readstat_insert_double_value(writer_, v, cell.Real));
      } else if (c.Type == Kind::DateTime) {
        double value = dta_ ? cell.Number + kStataEpochToUnixMs
                            : cell.Number / kMsPerSecond + kSpssEpochToUnix;
        Check(readstat_insert_double_value(writer_, v, value));
      } else if (c.Type == Kind::Date) {
        // Stata counts days from 1960, SPSS seconds from 1582.
        double value = dta_ ? cell.Number / kMsPerDay + kStataEpochToUnixMs / kMsPerDay
                            : cell.Number / kMsPerSecond + kSpssEpochToUnix;
        Check(readstat_insert_double_value(writer_, v, value));
      } else if (dta_) {
        Check(readstat_insert_int32_value(writer_, v, static_cast<int32_t>(cell.Number)));
      } else {
        Check(readstat_insert_double_value(writer_, v, static_cast<double>(cell.Number)));
      }
    }
    Check(readstat_end_row(writer_));
  }

  void End() override { Check(readstat_end_writing(writer_)); }

 private:
  void Check(readstat_error_t err) const {
    if (sink_.error) throw WriteError(std::strerror(sink_.error));
    if (err != READSTAT_OK) throw WriteError(readstat_error_message(err));
  }

  Sink sink_;
  bool dta_;
  readstat_writer_t* writer_ = nullptr;
  const std::vector<Column>* columns_ = nullptr;
  std::vector<readstat_variable_t*> vars_;
};

}  // namespace

std::unique_ptr<TableWriter> MakeStatWriter(int fd, Format format) {
  return std::make_unique<StatWriter>(fd, format);
}

}  // namespace zexp
