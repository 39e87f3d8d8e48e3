// The read-only register reader on hostile bytes, and its two users: the check and the export's
// register source. The reader takes exactly the tables the writer would extend (as far as their
// header and fields go), every record it yields is the file's bytes at its place, nothing is
// written, and no descriptor is left open.
#include "app/check.hpp"
#include "dbf/reader.hpp"
#include "dbf/table.hpp"
#include "export/register_source.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/errors.hpp"
#include "tests/support/machine.hpp"

namespace {

bool Structural(DbfFault f) {
  return f != DbfFault::None && f != DbfFault::CannotOpen && f != DbfFault::CannotRead &&
         f != DbfFault::NotAFile;
}

void CheckRecords(DbfReader& reader, const std::string& input) {
  const DbfHeader& h = reader.Header();
  const auto& fields = reader.Fields();
  FUZZ_CHECK(!fields.empty() && fields.size() <= static_cast<std::size_t>(kDbfMaxFields));
  FUZZ_CHECK(h.HeaderLength == 32 + 32 * fields.size() + 1);
  uint32_t offset = 0;
  for (const DbfField& f : fields) {
    FUZZ_CHECK(f.Offset == offset && f.Length > 0 && DbfKnownType(f.Type));
    offset += f.Length;
  }
  FUZZ_CHECK(offset + 1 == h.RecordLength);
  const uint64_t held = reader.HeldRecords();
  FUZZ_CHECK(h.HeaderLength + held * h.RecordLength <= input.size());
  FUZZ_CHECK(h.HeaderLength + (held + 1) * h.RecordLength > input.size());
  std::string record;
  for (uint64_t n = 1; n <= held; ++n) {
    FUZZ_CHECK(reader.ReadRecord(n, record));
    const std::size_t at = h.HeaderLength + (n - 1) * h.RecordLength;
    FUZZ_CHECK(input.compare(at, h.RecordLength, record) == 0);
    for (std::size_t i = 0; i < fields.size(); ++i)
      FUZZ_CHECK(reader.Value(record, static_cast<int>(i)).size() == fields[i].Length);
  }
  FUZZ_CHECK(!reader.ReadRecord(held + 1, record));
  std::string tail;
  FUZZ_CHECK(reader.ReadTail(tail));
  FUZZ_CHECK(input.compare(h.HeaderLength + held * h.RecordLength, std::string::npos, tail) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string dir = fuzz::WorkDir();
  const std::string path = dir + "Zr7.dbf";
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::WriteFile(path, data, size);
  test::FreshMachine();
  const int fds = fuzz::OpenDescriptors();

  DbfFault fault = DbfFault::None;
  uint64_t held = 0;
  {
    DbfReader reader;
    fault = reader.Open(path);
    FUZZ_CHECK(fault != DbfFault::CannotOpen && fault != DbfFault::CannotRead &&
               fault != DbfFault::NotAFile);
    FUZZ_CHECK(!DbfFaultText(fault, reader).empty() || fault == DbfFault::None);
    if (fault == DbfFault::None) CheckRecords(reader, input);
    held = reader.HeldRecords();
  }
  FUZZ_CHECK(fuzz::OpenDescriptors() == fds);

  // The same validation as the writer's: what it would extend, the reader takes as it does.
  DbfTable table;
  int16_t next = 0;
  try {
    next = OpenTable(table, path);
  } catch (const plat::RunError& e) {
    fuzz::Failed(("OpenTable: " + plat::RunErrorText(e)).c_str(), __FILE__, __LINE__);
  }
  if (next > 0) {
    FUZZ_CHECK(fault == DbfFault::None);
    ReleaseTable(table);
  }
  if (Structural(fault) && size > 0) FUZZ_CHECK(next == kDbfRefused);  // empty: none yet

  std::string out;
  int status = -1;
  try {
    status = CheckOutputDir(dir, out);
  } catch (const std::exception& e) {
    fuzz::Failed((std::string("CheckOutputDir: ") + e.what()).c_str(), __FILE__, __LINE__);
  }
  FUZZ_CHECK(status >= 0 && status <= 2);
  if (fault != DbfFault::None) FUZZ_CHECK(status == 2);

  zexp::Diagnostics d;
  d.Muted = true;
  auto source = zexp::MakeRegisterSource(path, dir);
  for (int pass = 0; pass < 2; ++pass) {
    bool opened = source->Open(d, pass == 1);
    if (fault != DbfFault::None) FUZZ_CHECK(!opened);
    zexp::SurveyRow row;
    uint64_t rows = 0;
    while (source->Next(row, d)) {
      ++rows;
      FUZZ_CHECK(row.RegisterRecord >= 1 && static_cast<uint64_t>(row.RegisterRecord) <= held);
    }
    if (!opened) FUZZ_CHECK(rows == 0);
  }
  FUZZ_CHECK(fuzz::ReadFile(path) == input);
  FUZZ_CHECK(fuzz::OpenDescriptors() == fds);
  return 0;
}
