#include "export/register_source.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

#include "export/output_file.hpp"
#include "platform/cp866.hpp"

namespace zexp {
namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr char kEndOfFile = 0x1A;
constexpr char kDescriptorsEnd = 0x0D;
constexpr unsigned char kMale = 0x8C;    // М
constexpr unsigned char kFemale = 0x86;  // Ж

struct FieldAt {
  std::size_t Offset = 0;  // within the record, after the deletion flag
  std::size_t Length = 0;
  char Type = 0;
  bool Found = false;
};

enum Field { kSurname, kFirstName, kPatronymic, kWorkplace, kSex, kYear, kE, kN, kL, kFieldCount };
// The register keeps the surname in NAME and the first name in FAM.
constexpr const char* kFieldNames[kFieldCount] = {"NAME", "FAM",   "OTS",   "WORK", "SEX",
                                                  "YEAR", "ENTRO", "NEYRO", "DOSTO"};
constexpr char kFieldTypes[kFieldCount] = {'C', 'C', 'C', 'C', 'C', 'N', 'N', 'N', 'N'};

uint32_t Le32(const unsigned char* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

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
    in_.close();
    in_.clear();
    if (std::string why; !IsRegularSource(path_, why)) return Fail(d, why);
    in_.open(path_, std::ios::binary);
    if (!in_) return Fail(d, "cannot open");
    in_.seekg(0, std::ios::end);
    auto size = static_cast<int64_t>(in_.tellg());
    in_.seekg(0);
    unsigned char h[kHeaderSize];
    if (size < static_cast<int64_t>(kHeaderSize) ||
        !in_.read(reinterpret_cast<char*>(h), kHeaderSize))
      return Fail(d, "too short for a register");
    if (h[0] != 0x03) return Fail(d, "unknown layout (not a dBase III table)");
    count_ = Le32(h + 4);
    headerLength_ = Le16(h + 8);
    recordLength_ = Le16(h + 10);
    if (!ReadFields(d)) return false;
    int64_t body = size - headerLength_;
    held_ = body > 0 ? body / static_cast<int64_t>(recordLength_) : 0;
    tail_ = body > 0 ? body % static_cast<int64_t>(recordLength_) : 0;
    next_ = 1;
    warnedUndercount_ = false;
    badYears_ = 0;
    record_.assign(recordLength_, ' ');
    in_.seekg(headerLength_);
    return true;
  }

  bool Next(SurveyRow& row, Diagnostics& d) override {
    while (in_.is_open()) {
      int64_t n = next_++;
      if (n > held_) return End(n, d);
      if (!in_.read(record_.data(), static_cast<std::streamsize>(recordLength_))) {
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
    in_.close();
    return false;
  }

  // The records the header counts but the file does not hold in full.
  bool End(int64_t n, Diagnostics& d) {
    if (badYears_ > 0)
      d.Note(path_, std::to_string(badYears_) + " record(s) with a birth year out of range (first: "
                        "record " + std::to_string(firstBadYear_) + "), exported without the year");
    if (n <= count_) {
      std::string tail(static_cast<std::size_t>(tail_), '\0');
      in_.read(tail.data(), tail_);
      if (n == held_ + 1 && !tail.empty() && tail != std::string(1, kEndOfFile)) {
        d.Skipped(
            path_, n,
            "torn (" + std::to_string(tail_) + " of " + std::to_string(recordLength_) + " bytes)");
        ++n;
      }
      if (n <= count_)
        d.SkippedRange(path_, n, count_,
                       "missing: the header counts " + std::to_string(count_) +
                           " records, the file ends after record " + std::to_string(held_));
    }
    return Close();
  }

  bool ReadFields(Diagnostics& d) {
    if (headerLength_ < kHeaderSize + 32 + 1 || (headerLength_ - kHeaderSize - 1) % 32 != 0)
      return Fail(d, "unknown layout (header length " + std::to_string(headerLength_) + ")");
    std::size_t count = (headerLength_ - kHeaderSize - 1) / 32;
    std::string desc(count * 32 + 1, '\0');
    if (!in_.read(desc.data(), static_cast<std::streamsize>(desc.size())))
      return Fail(d, "header cut short");
    if (desc.back() != kDescriptorsEnd) return Fail(d, "unknown layout (no end of field list)");
    for (auto& f : fields_) f = FieldAt{};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char* p = desc.data() + 32 * i;
      std::string name(p, strnlen(p, 11));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      auto length = static_cast<unsigned char>(p[16]);
      for (int k = 0; k < kFieldCount; ++k) {
        if (name == kFieldNames[k]) fields_[k] = FieldAt{offset, length, p[11], true};
      }
      offset += length;
    }
    if (offset + 1 != recordLength_)
      return Fail(d, "unknown layout (record length " + std::to_string(recordLength_) +
                         " does not match the fields)");
    for (int k = 0; k < kFieldCount; ++k) {
      if (!fields_[k].Found || fields_[k].Type != kFieldTypes[k])
        return Fail(d, std::string("unknown layout (no field ") + kFieldNames[k] + ")");
    }
    if (fields_[kSex].Length < 1) return Fail(d, "unknown layout (empty SEX field)");
    return true;
  }

  std::string_view Value(int k) const {
    return std::string_view(record_).substr(1 + fields_[k].Offset, fields_[k].Length);
  }

  std::string Utf8(int k) const { return cp866::ToUtf8(Trim(Value(k))); }

  bool Fill(SurveyRow& row, int64_t n, std::string& why) {
    row = SurveyRow{};
    row.Source = path_;
    row.Folder = folder_;
    row.RegisterRecord = n;
    row.Surname = Utf8(kSurname);
    row.FirstName = Utf8(kFirstName);
    row.Patronymic = Utf8(kPatronymic);
    row.Workplace = Utf8(kWorkplace);
    auto sex = static_cast<unsigned char>(Value(kSex)[0]);
    if (sex != kMale && sex != kFemale) return why = "sex is neither М nor Ж", false;
    row.Male = sex == kMale;
    // Another program may have written a year the station would not: the survey is kept.
    if (!Number(Value(kYear), 1000, 9999, row.BirthYear)) {
      row.BirthYear = 0;
      if (badYears_++ == 0) firstBadYear_ = n;
    }
    if (!Number(Value(kE), 0, 24, row.E) || !Number(Value(kN), 0, 24, row.N) ||
        !Number(Value(kL), 0, 9, row.L))
      return why = "score out of range", false;
    return true;
  }

  std::string path_, folder_;
  std::ifstream in_;
  int64_t count_ = 0, held_ = 0, tail_ = 0, next_ = 1;
  std::size_t headerLength_ = 0, recordLength_ = 0;
  FieldAt fields_[kFieldCount];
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
