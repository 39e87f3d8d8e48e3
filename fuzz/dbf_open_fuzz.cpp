// The register reader on hostile bytes: OpenTable on a file holding the input, then the survey's
// record path. A table that is refused stays byte for byte as it was; one that is taken gets
// exactly one record appended behind its counted ones; no descriptor or lock is left behind.
#include <cstring>

#include "dbf/record.hpp"
#include "dbf/table.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/errors.hpp"
#include "protocol/protocol.hpp"
#include "tests/support/machine.hpp"

namespace {

uint32_t Get32(const std::string& b, std::size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t Get16(const std::string& b, std::size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

Protocol Respondent(const std::string& outputDir) {
  Protocol p;
  p.Surname = "Иванов";
  p.FirstName = "Пётр";
  p.Patronymic = "Сергеевич";
  p.Workplace = "Завод";
  p.Sex = "М";
  p.BirthYear = 1905;
  p.Scores = {7, 15, 2};
  p.OutputDir = outputDir;
  return p;
}

std::string Padded(std::string s) {
  s.resize(16, ' ');
  return s;
}

// The record of the respondent above.
std::string Record() {
  return " " + Padded("Иванов"_cp.str()) + Padded("Пётр"_cp.str()) + Padded("Сергеевич"_cp.str()) +
         Padded("Завод"_cp.str()) + "\x8C" + "  1905" + " 7" + "15" + " 2";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WorkDir() + "Zr7.dbf";
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::WriteFile(path, data, size);
  test::FreshMachine();
  Protocol survey = Respondent(fuzz::WorkDir());
  const int fds = fuzz::OpenDescriptors();

  DbfTable t;
  int16_t next = 0;
  try {
    next = OpenTable(t, path);
  } catch (const plat::RunError& e) {
    fuzz::Failed(("OpenTable: " + plat::RunErrorText(e)).c_str(), __FILE__, __LINE__);
  }
  if (next > 0) {
    FUZZ_CHECK(t.FieldCount >= 1 && t.FieldCount <= kDbfMaxFields);
    FUZZ_CHECK(t.Header.HeaderLength == 32 + 32 * t.FieldCount + 1);
    FUZZ_CHECK(static_cast<uint32_t>(next) == t.Header.RecordCount + 1);
    uint32_t sum = 1;
    for (int i = 0; i < t.FieldCount; ++i) sum += t.Fields[i].Length;
    FUZZ_CHECK(sum == t.Header.RecordLength);
    FUZZ_CHECK(t.Header.HeaderLength + uint64_t{t.Header.RecordCount} * t.Header.RecordLength <=
               size);
    ReleaseTable(t);
  } else {
    FUZZ_CHECK(next == kDbfMissing || next == kDbfRefused || next == kDbfFull);
    FUZZ_CHECK(t.File.fd < 0);
    FUZZ_CHECK(next != kDbfMissing || size == 0);
  }
  FUZZ_CHECK(fuzz::ReadFile(path) == input);
  FUZZ_CHECK(fuzz::OpenDescriptors() == fds);

  for (int i = 0; i < 12; ++i) test::Script().Enter();  // for write-error messages
  bool stored = false;
  try {
    stored = WriteResultRecord(survey);
  } catch (const plat::RunError& e) {
    fuzz::Failed(("WriteResultRecord: " + plat::RunErrorText(e)).c_str(), __FILE__, __LINE__);
  }
  FUZZ_CHECK(fuzz::OpenDescriptors() == fds);
  const std::string after = fuzz::ReadFile(path);
  if (!stored) {
    FUZZ_CHECK(after == input);
    FUZZ_CHECK(next != kDbfMissing);
    return 0;
  }
  FUZZ_CHECK(next > 0 || next == kDbfMissing);
  FUZZ_CHECK(after.size() >= 321 + 78 + 1);
  const uint32_t count = Get32(after, 4);
  FUZZ_CHECK(Get16(after, 8) == 321 && Get16(after, 10) == 78);
  const std::size_t at = 321 + std::size_t{count - 1} * 78;
  static const std::string record = Record();
  FUZZ_CHECK(after.compare(at, 78, record) == 0);
  FUZZ_CHECK(after[at + 78] == '\x1A');
  if (next > 0) {
    // Everything before the new record is as it was, but the date and the count.
    FUZZ_CHECK(count == static_cast<uint32_t>(next));
    FUZZ_CHECK(after[0] == input[0]);
    FUZZ_CHECK(after.compare(8, at - 8, input, 8, at - 8) == 0);
    if (after.size() > at + 79)
      FUZZ_CHECK(after.compare(at + 79, std::string::npos, input, at + 79) == 0);
  } else {
    FUZZ_CHECK(count == 1);
  }
  return 0;
}
