#include "export/register_source.hpp"

#include <string_view>

#include "dbf/reader.hpp"
#include "dbf/register_fields.hpp"
#include "platform/cp866.hpp"

namespace zexp {
namespace {

constexpr char kEndOfFile = 0x1A;
constexpr unsigned char kMale = 0x8C;    // М
constexpr unsigned char kFemale = 0x86;  // Ж

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

bool Number(std::string_view s, int lo, int hi, int& out) {
  s = Trim(s);
  if (s.empty() || s.size() > 9) return false;
  bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

class RegisterSource : public SurveySource {
 public:
  RegisterSource(std::string path, std::string folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}

  const std::string& Name() const override { return path_; }
  bool HasProtocols() const override { return false; }

  bool Open(Diagnostics& d, bool) override {
    if (DbfFault f = reader_.Open(path_); f != DbfFault::None) {
      if (f == DbfFault::CannotOpen) return Fail(d, "cannot open: " + DbfFaultText(f, reader_));
      if (f == DbfFault::CannotRead) return Fail(d, "cannot be read: " + DbfFaultText(f, reader_));
      if (f == DbfFault::NotAFile) return Fail(d, DbfFaultText(f, reader_));
      return Fail(d, "unknown layout (" + DbfFaultText(f, reader_) + ")");
    }
    if (!FindFields(d)) return false;
    count_ = reader_.Header().RecordCount;
    held_ = static_cast<int64_t>(reader_.HeldRecords());
    next_ = 1;
    warnedUndercount_ = false;
    badYears_ = 0;
    return true;
  }

  bool Next(SurveyRow& row, Diagnostics& d) override {
    while (open_) {
      int64_t n = next_++;
      if (n > held_) return End(n, d);
      if (!reader_.ReadRecord(static_cast<uint64_t>(n), record_)) {
        d.Damaged(path_, "record " + std::to_string(n) + " cannot be read");
        return Close();
      }
      if (n > count_) {
        // Past the count: the station's own appends stay flagged deleted until the header
        // counts them, so only a valid flag here is a survey whose header was not updated.
        if (record_[0] == kEndOfFile) return Close();
        if (record_[0] != ' ') {
          d.Skipped(path_, n, "not counted by the header and not finished");
          continue;
        }
        if (!warnedUndercount_) {
          d.Damaged(path_, "the header counts " + std::to_string(count_) +
                               " records, the file holds more; the further ones are exported");
          warnedUndercount_ = true;
        }
      } else if (record_[0] == '*') {
        d.Skipped(path_, n, "marked deleted");
        continue;
      } else if (record_[0] != ' ') {
        d.Skipped(path_, n, "damaged (bad deletion flag)");
        continue;
      }
      std::string why;
      if (Fill(row, n, why)) return true;
      d.Skipped(path_, n, why);
    }
    return false;
  }

 private:
  bool Fail(Diagnostics& d, const std::string& why) {
    d.Unreadable(path_, why);
    return Close();
  }

  bool Close() {
    reader_.Close();
    open_ = false;
    return false;
  }

  // The records the header counts but the file does not hold in full.
  bool End(int64_t n, Diagnostics& d) {
    if (badYears_ > 0)
      d.Note(path_, std::to_string(badYears_) +
                        " record(s) with a birth year out of range (first: "
                        "record " +
                        std::to_string(firstBadYear_) + "), exported without the year");
    if (n <= count_) {
      std::string tail;
      if (!reader_.ReadTail(tail)) tail.clear();
      if (n == held_ + 1 && !tail.empty() && tail != std::string(1, kEndOfFile)) {
        d.Skipped(path_, n,
                  "torn (" + std::to_string(tail.size()) + " of " +
                      std::to_string(reader_.Header().RecordLength) + " bytes)");
        ++n;
      }
      if (n <= count_)
        d.SkippedRange(path_, n, count_,
                       "missing: the header counts " + std::to_string(count_) +
                           " records, the file ends after record " + std::to_string(held_));
    }
    return Close();
  }

  // The register's fields by name, of the type the station gives them.
  bool FindFields(Diagnostics& d) {
    for (int k = 0; k < kRegisterFieldCount; ++k) {
      fields_[k] = reader_.FindField(kRegisterFields[k].Name);
      if (fields_[k] < 0 || reader_.Fields()[fields_[k]].Type != kRegisterFields[k].Type)
        return Fail(d, std::string("unknown layout (no field ") + kRegisterFields[k].Name + ")");
    }
    open_ = true;
    return true;
  }

  std::string_view Value(int k) const { return reader_.Value(record_, fields_[k]); }

  std::string Utf8(int k) const { return cp866::ToUtf8(Trim(Value(k))); }

  bool Fill(SurveyRow& row, int64_t n, std::string& why) {
    row = SurveyRow{};
    row.Source = path_;
    row.Folder = folder_;
    row.RegisterRecord = n;
    row.Surname = Utf8(kRegSurname);
    row.FirstName = Utf8(kRegFirstName);
    row.Patronymic = Utf8(kRegPatronymic);
    row.Workplace = Utf8(kRegWorkplace);
    auto sex = static_cast<unsigned char>(Value(kRegSex)[0]);
    if (sex != kMale && sex != kFemale) return why = "sex is neither М nor Ж", false;
    row.Male = sex == kMale;
    // Another program may have written a year the station would not: the survey is kept.
    if (!Number(Value(kRegBirthYear), 1000, 9999, row.BirthYear)) {
      row.BirthYear = 0;
      if (badYears_++ == 0) firstBadYear_ = n;
    }
    if (!Number(Value(kRegE), 0, 24, row.E) || !Number(Value(kRegN), 0, 24, row.N) ||
        !Number(Value(kRegL), 0, 9, row.L))
      return why = "score out of range", false;
    return true;
  }

  std::string path_, folder_;
  DbfReader reader_;
  bool open_ = false;
  int64_t count_ = 0, held_ = 0, next_ = 1;
  int fields_[kRegisterFieldCount] = {};
  std::string record_;
  bool warnedUndercount_ = false;
  int64_t badYears_ = 0, firstBadYear_ = 0;
};

}  // namespace

std::unique_ptr<SurveySource> MakeRegisterSource(const std::string& path,
                                                 const std::string& folder) {
  return std::make_unique<RegisterSource>(path, folder);
}

}  // namespace zexp
