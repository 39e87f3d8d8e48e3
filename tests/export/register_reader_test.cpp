// The two programs that read registers, zr7 --check and zr7-export, on registers that are not
// sound: each refuses the file with words naming what is wrong, and neither changes it.
#include <filesystem>
#include <functional>

#include "tests/export/export_fixture.hpp"

namespace exptest {
namespace {

// The header is 32 bytes, nine field descriptors of 32 and an end mark: 32 + 9 × 32 + 1 = 321. A
// record is a deletion flag and 77 bytes of fields.
constexpr std::size_t kHeader = 321, kRecord = 78;
constexpr std::size_t kLength = 16;  // of a field descriptor

// The record count is a little-endian 32-bit number in bytes 4 to 7. The records themselves stay
// as they are, so the count can be made to disagree with them.
void SetCount(std::string& b, uint32_t n) {
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>(n >> (8 * i));
}
// Fields count from 1, as the table header fills the first 32 bytes: descriptor 4 starts at byte
// 128. The header's record length is not adjusted; a caller that wants the two to agree has to do
// it.
void SetFieldLength(std::string& b, int field, uint8_t length) {
  b[32 * field + kLength] = static_cast<char>(length);
}

Ran Check(const std::string& folder) {
  return Spawn({std::string(ZR7_BINARY_DIR) + "/zr7", "--check", folder});
}

// One way to break a sound register of two records. Break edits the bytes in memory; Check and
// Export are searched for inside the messages, so they may stop short of the full text.
struct Malformed {
  const char* Name;
  std::function<void(std::string&)> Break;
  std::string Check;     // the check's words after the file's name
  std::string Export;    // the export's words
  int ExportStatus = 2;  // 2: the file is refused and nothing written; 1: records are missing
};

class RegisterReaderTest : public ExportTest {};

TEST_F(RegisterReaderTest, MalformedRegistersAreRefusedByTheCheckAndTheExport) {
  // Record sizes here are the deletion flag plus the field lengths: WORK at 100 instead of 16
  // makes 78 + 84 = 162. Byte 8 is the low byte of the header length 321 = 256 + 65, so 100 there
  // gives 356.
  const Malformed cases[] = {
      {"short header", [](std::string& b) { b.resize(20); },
       "cannot be read: only 20 bytes, shorter than a table header",
       "unknown layout (only 20 bytes, shorter than a table header)"},
      {"file ends in the field list", [](std::string& b) { b.resize(200); },
       "cannot be read: the file ends inside its header: 200 of 321 bytes",
       "the file ends inside its header"},
      {"descriptor beyond the record",
       [](std::string& b) { SetFieldLength(b, 4, 100); },  // WORK, 16 bytes
       "cannot be read: the fields make records of 162 bytes, the header says 78",
       "unknown layout (the fields make records of 162 bytes, the header says 78)"},
      {"200-byte fields",
       [](std::string& b) {
         // The expected 1 + 9 × 200 = 1801 comes out only if the length byte is read as unsigned;
         // as a signed one 200 would be -56.
         for (int f = 1; f <= 9; ++f) SetFieldLength(b, f, 200);
       },
       "cannot be read: the fields make records of 1801 bytes, the header says 78",
       "the fields make records of 1801 bytes"},
      {"count beyond the file", [](std::string& b) { SetCount(b, 7); },
       "counts 7 records but holds 2", "records 3-7: missing", 1},
      {"missing terminator", [](std::string& b) { b[kHeader - 1] = ' '; },
       "cannot be read: no end mark after the field list",
       "unknown layout (no end mark after the field list)"},
      {"wrong version byte", [](std::string& b) { b[0] = static_cast<char>(0x83); },
       "cannot be read: version byte 83h, not 03h of a dBase III table",
       "unknown layout (version byte 83h"},
      {"header length of no field list", [](std::string& b) { b[8] = 100; },
       "cannot be read: header length 356 fits no list of 1 to 64 fields",
       "header length 356 fits no list"},
      {"unknown field type", [](std::string& b) { b[32 * 3 + 11] = 'M'; },
       "cannot be read: field 3 is of a type other than C, N, L or D",
       "field 3 is of a type other than C, N, L or D"},
      {"field of no length",
       [](std::string& b) {
         SetFieldLength(b, 5, 0);  // SEX, 1 byte: the record length no longer fits either
         // With the header lowered to 77 as well, the lengths add up again and the zero length is
         // what remains to be refused.
         b[10] = static_cast<char>(kRecord - 1);
       },
       "cannot be read: field 5 has length 0", "field 5 has length 0"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = Dir(c.Name);
    MakeRegister(folder, {{}, {}});
    std::string bytes = ReadFile(folder + "Zr7.dbf");
    // The cases' offsets hold for this layout only, so a change in what MakeRegister writes stops
    // the test here. The last byte is the end-of-file mark.
    ASSERT_EQ(bytes.size(), kHeader + 2 * kRecord + 1);
    c.Break(bytes);
    WriteFile(folder + "Zr7.dbf", bytes);

    Ran check = Check(folder);
    // The check exits with 2 for the wrong count too, where the export still writes the two
    // records it finds and exits with 1.
    EXPECT_EQ(check.Status, 2) << check.Out << check.Err;
    EXPECT_NE((check.Out + check.Err).find(folder + "Zr7.dbf: " + c.Check), std::string::npos)
        << check.Out << check.Err;

    Ran exported = Export({folder, "--csv-plain", "-o", Path("out.csv")});
    EXPECT_EQ(exported.Status, c.ExportStatus) << exported.Err;
    EXPECT_NE(exported.Err.find(folder + "Zr7.dbf: "), std::string::npos) << exported.Err;
    EXPECT_NE(exported.Err.find(c.Export), std::string::npos) << exported.Err;
    // remove returns whether the file existed, so this checks that a refused register left no
    // output and also clears the path for the next case.
    EXPECT_EQ(std::filesystem::remove(Path("out.csv")), c.ExportStatus == 1);
    EXPECT_EQ(ReadFile(folder + "Zr7.dbf"), bytes) << "the register was changed";
  }
}

// A table another program wrote: the fields in another order, lower-case names, offsets left 0,
// two fields the station does not write. The export and the check find the same records in it
// as an independent dBase reader.
constexpr const char* kForeign = R"(import struct, sys
fields = [('dosto', 'N', 2), ('sex', 'C', 1), ('when', 'D', 8), ('name', 'C', 20),
          ('year', 'N', 6), ('fam', 'C', 12), ('ok', 'L', 1), ('entro', 'N', 2),
          ('neyro', 'N', 2), ('ots', 'C', 16), ('work', 'C', 10)]
rows = [('2', 'М', '20240229', 'Иванов', '1975', 'Пётр', 'T', '7', '15', 'Сергеевич', 'Завод'),
        ('9', 'Ж', '20250101', 'Щербакова-Ёлкина', '1990', 'Анна', 'F', '24', '0', '', 'НИИ')]
head = 32 + 32 * len(fields) + 1
size = 1 + sum(f[2] for f in fields)
out = bytearray(struct.pack('<BBBBIHH20x', 3, 125, 1, 1, len(rows), head, size))
for name, kind, length in fields:
    out += name.encode().ljust(11, b'\0') + kind.encode() + struct.pack('<IBB14x', 0, length, 0)
out += b'\r'
for row in rows:
    out += b' '
    for (name, kind, length), value in zip(fields, row):
        v = value.encode('cp866')
        out += v.rjust(length) if kind == 'N' else v.ljust(length)
out += b'\x1a'
open(sys.argv[1], 'wb').write(out)
)";

// NAME is matched to the surname and FAM to the first name; entro, neyro and dosto are E, N and L.
// The count is printed with the verdict so that two empty lists cannot pass as equal.
constexpr const char* kCompare = R"(import csv, sys, dbfread
theirs = [(r['name'], r['fam'], r['ots'], r['work'], r['sex'], str(r['year']),
           str(r['entro']), str(r['neyro']), str(r['dosto']))
          for r in dbfread.DBF(sys.argv[1], encoding='cp866', lowernames=True)]
ours = [(r['surname'], r['first_name'], r['patronymic'], r['workplace'], r['sex'],
         r['birth_year'], r['E'], r['N'], r['L'])
        for r in csv.DictReader(open(sys.argv[2], encoding='utf-8', newline=''))]
print('same' if ours == theirs else 'differ', len(theirs))
if ours != theirs:
    print(ours, theirs)
)";

TEST_F(RegisterReaderTest, AForeignTableReadsAsAnIndependentReaderReadsIt) {
  const std::string folder = Dir("foreign");
  Ran made = Python(kForeign, {folder + "Zr7.dbf"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  const std::string bytes = ReadFile(folder + "Zr7.dbf");
  Ran exported = Export({folder, "--csv-plain", "-o", Path("out.csv")});
  ASSERT_EQ(exported.Status, 0) << exported.Err;
  Ran compared = Python(kCompare, {folder + "Zr7.dbf", Path("out.csv")});
  EXPECT_EQ(compared.Out, "same 2\n") << compared.Err;

  // No database beside it: every record is the register's only, named by its surname.
  Ran check = Check(folder);
  // Status 1 stands for the records the database lacks, not for a fault in the table, which the
  // export has just read with status 0.
  EXPECT_EQ(check.Status, 1) << check.Err;
  // The table stores the names in CP866, so finding them here also shows that the check decodes
  // them.
  EXPECT_NE(check.Out.find("register record 1 (Иванов) is in the register only"), std::string::npos)
      << check.Out;
  EXPECT_NE(check.Out.find("register record 2 (Щербакова-Ёлкина) is in the register only"),
            std::string::npos)
      << check.Out;
  EXPECT_NE(check.Out.find("2 register records"), std::string::npos) << check.Out;
  EXPECT_EQ(ReadFile(folder + "Zr7.dbf"), bytes);
}

}  // namespace
}  // namespace exptest
