// The general table writer: file layout, value formatting, appending and refusing bad tables.
#include "dbf/table.hpp"

#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "tests/dbf/dbf_fixture.hpp"

namespace {

using dbftest::Get16;
using dbftest::Get32;
using dbftest::Put16;
using dbftest::Put32;
using dbftest::ReadBytes;
using dbftest::WriteBytes;

// These tests drive the writer step by step: set FieldCount and define the fields, then create, or
// just open, then write fields by record number and close. OpenTable returns the number of the
// next free record, or one of the kDbf codes if there is none to be had.
class TableTest : public dbftest::DbfTest {
 protected:
  // Two fields, NAME C 4 and AGE N 3: header 97 bytes, records 8 bytes.
  static void DefineSmall(DbfTable& t) {
    // The count comes first, because DefineField rejects a field number beyond it.
    t.FieldCount = 2;
    DefineField(t, 1, "NAME", 'C', 4, 0);
    DefineField(t, 2, "AGE", 'N', 3, 0);
  }
  // A small table holding `count` records "N<i>" / i, written by the writer itself.
  std::string MakeSmall(int count) {
    DbfTable t;
    DefineSmall(t);
    EXPECT_EQ(CreateTable(t, Path("small.dbf")), 0);
    // Closed without a record, the table stays empty, so the first OpenTable below returns 1.
    CloseTable(t);
    for (int i = 1; i <= count; ++i) {
      // Each record gets its own open and close, so each round also checks that the previous one
      // was counted.
      int16_t rec = OpenTable(t, Path("small.dbf"));
      EXPECT_EQ(rec, i);
      std::string name = "N" + std::to_string(i);
      EXPECT_EQ(WriteField(t, rec, 1, std::string_view(name)), 0);
      // Names and numbers fit up to 999: N999 fills the four characters of NAME and 999 the three
      // digits of AGE.
      EXPECT_EQ(WriteField(t, rec, 2, static_cast<int16_t>(i)), 0);
      CloseTable(t);
    }
    return Path("small.dbf");
  }
};

TEST_F(TableTest, CreateWritesHeaderDescriptorsAndDateStamp) {
  test::Script().clock = {2024, 5, 17, 5, 10, 0, 0, 0};
  DbfTable t;
  t.FieldCount = 3;
  DefineField(t, 1, "SURNAME", 'C', 10, 0);
  DefineField(t, 2, "SCORE", 'N', 7, 2);
  DefineField(t, 3, "OK", 'L', 1, 0);
  ASSERT_EQ(CreateTable(t, Path("t.dbf")), 0);
  // Only the third field is written, to show what becomes of the other two.
  EXPECT_EQ(WriteField(t, 1, 3, true), 0);
  CloseTable(t);

  std::string b = ReadBytes(Path("t.dbf"));
  // hl is 129 and rl is 19, so with the end mark the file has 149 bytes.
  const std::size_t hl = 32 + 3 * 32 + 1, rl = 1 + 10 + 7 + 1;
  ASSERT_EQ(b.size(), hl + rl + 1);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x03);
  EXPECT_EQ(static_cast<uint8_t>(b[1]), 124);  // 2024 - 1900
  EXPECT_EQ(b[2], 5);
  EXPECT_EQ(b[3], 17);
  EXPECT_EQ(Get32(b, 4), 1u);
  EXPECT_EQ(Get16(b, 8), hl);
  EXPECT_EQ(Get16(b, 10), rl);
  EXPECT_EQ(b.substr(12, 20), std::string(20, '\0'));

  // Offsets leave out the deletion flag: 0, then 10 behind SURNAME, then 10 + 7 = 17 behind SCORE.
  struct Desc {
    const char* name11;  // zero-padded to 11 bytes
    char type;
    uint32_t offset;
    uint8_t length, decimals;
  } const want[] = {{"SURNAME\0\0\0\0", 'C', 0, 10, 0},
                    {"SCORE\0\0\0\0\0\0", 'N', 10, 7, 2},
                    {"OK\0\0\0\0\0\0\0\0\0", 'L', 17, 1, 0}};
  for (int i = 0; i < 3; ++i) {
    // Descriptors are 32 bytes each and start right behind the 32-byte header: 32, 64 and 96.
    std::size_t at = 32 + 32 * static_cast<std::size_t>(i);
    SCOPED_TRACE(want[i].name11);
    // The explicit length of 11 keeps the zeros; a plain C string would stop at the first of them.
    EXPECT_EQ(b.substr(at, 11), std::string(want[i].name11, 11));
    EXPECT_EQ(b[at + 11], want[i].type);
    EXPECT_EQ(Get32(b, at + 12), want[i].offset);
    EXPECT_EQ(static_cast<uint8_t>(b[at + 16]), want[i].length);
    EXPECT_EQ(static_cast<uint8_t>(b[at + 17]), want[i].decimals);
    EXPECT_EQ(b.substr(at + 18, 14), std::string(14, '\0'));
  }
  EXPECT_EQ(b[hl - 1], '\x0D');
  // Fields not written yet are blanks.
  EXPECT_EQ(b.substr(hl, rl), " " + std::string(17, ' ') + "Y");
  EXPECT_EQ(b[hl + rl], '\x1A');
}

TEST_F(TableTest, ValuesAreFormattedByFieldType) {
  // The case below holds only a view of this string, so it must live as long as the cases.
  static const std::string zhuk = "Жук"_cp;
  // Each case becomes one field, and all of them together form a single record. For example,
  // 3.14159 in 7 places with 2 decimals is stored as 3.14 behind three blanks, and the date
  // 05.03.1991 as 19910305.
  struct Case {
    const char* what;
    char type;
    uint8_t length, decimals;
    DbfValue value;
    std::string stored;
  } const cases[] = {
      {"long text is cut", 'C', 5, 0, std::string_view("ABCDEFGH"), "ABCDE"},
      {"short text is padded", 'C', 5, 0, std::string_view("AB"), "AB   "},
      {"cp866 text byte for byte", 'C', 4, 0, std::string_view(zhuk), "Жук "_cp},
      {"one digit", 'N', 2, 0, int16_t{7}, " 7"},
      {"year in six", 'N', 6, 0, int16_t{1960}, "  1960"},
      {"negative", 'N', 2, 0, int16_t{-5}, "-5"},
      {"zero", 'N', 3, 0, int16_t{0}, "  0"},
      {"decimals rounded", 'N', 7, 2, 3.14159, "   3.14"},
      {"decimals from an integer", 'N', 6, 1, int16_t{12}, "  12.0"},
      {"negative decimals", 'N', 6, 2, -2.5, " -2.50"},
      {"logical true", 'L', 1, 0, true, "Y"},
      {"logical false", 'L', 1, 0, false, "N"},
      {"date reordered", 'D', 8, 0, std::string_view("05.03.1991"), "19910305"},
  };
  const int count = static_cast<int>(std::size(cases));
  DbfTable t;
  t.FieldCount = static_cast<int16_t>(count);
  // Field numbers start at 1 while the array starts at 0, hence the i + 1 here and in the writes
  // below.
  for (int i = 0; i < count; ++i)
    DefineField(t, static_cast<int16_t>(i + 1), "F" + std::to_string(i + 1), cases[i].type,
                cases[i].length, cases[i].decimals);
  ASSERT_EQ(CreateTable(t, Path("v.dbf")), 0);
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(WriteField(t, 1, static_cast<int16_t>(i + 1), cases[i].value), 0) << cases[i].what;
  CloseTable(t);

  std::string b = ReadBytes(Path("v.dbf"));
  std::size_t at = 32 + 32 * static_cast<std::size_t>(count) + 1;
  // The deletion flag comes first; stepping over it leaves the position at the first field.
  ASSERT_EQ(b[at++], ' ');
  for (const Case& c : cases) {
    EXPECT_EQ(b.substr(at, c.length), c.stored) << c.what;
    at += c.length;
  }
  // The end mark right behind the last field shows that the field widths add up to the record's
  // length.
  EXPECT_EQ(b[at], '\x1A');
}

TEST_F(TableTest, OpenOnFiveRecordsAppendsTheSixth) {
  std::string path = MakeSmall(5);
  const std::string before = ReadBytes(path);
  const std::size_t hl = 97, rl = 8;
  ASSERT_EQ(before.size(), hl + 5 * rl + 1);

  DbfTable t;
  ASSERT_EQ(OpenTable(t, path), 6);
  // The table was not defined here; its fields were read from the file's own descriptors.
  EXPECT_EQ(t.FieldCount, 2);
  ASSERT_EQ(WriteField(t, 6, 1, std::string_view("SIX")), 0);
  ASSERT_EQ(WriteField(t, 6, 2, int16_t{-42}), 0);
  CloseTable(t);

  std::string b = ReadBytes(path);
  EXPECT_EQ(Get32(b, 4), 6u);
  // 97 + 6 * 8 + 1 = 146, eight more than before: the new record starts on the old end mark, and a
  // new mark follows it.
  ASSERT_EQ(b.size(), hl + 6 * rl + 1);
  EXPECT_EQ(b.substr(hl, 5 * rl), before.substr(hl, 5 * rl));  // earlier records untouched
  // Blank flag, SIX padded to four, then -42 filling its three places.
  EXPECT_EQ(b.substr(hl + 5 * rl, rl), " SIX -42");
  EXPECT_EQ(b.back(), '\x1A');
  EXPECT_EQ(b.find('\x1A', hl), hl + 6 * rl);  // one end mark, behind record 6
}

TEST_F(TableTest, RewritingAFieldKeepsTheOtherFieldsAndRevivesTheRecord) {
  std::string path = MakeSmall(2);
  std::string b = ReadBytes(path);
  // Record 2 starts at 97 + 8 = 105, with its deletion flag.
  const std::size_t rec2 = 97 + 8;
  ASSERT_EQ(b.substr(rec2, 8), " N2    2");
  b[rec2] = '*';  // marked deleted by some other program
  WriteBytes(path, b);

  DbfTable t;
  ASSERT_EQ(OpenTable(t, path), 3);
  // Record 2 is already counted, so this is a rewrite. Only AGE is given; NAME has to be taken
  // from the file, or it would be blanked.
  ASSERT_EQ(WriteField(t, 2, 2, int16_t{99}), 0);
  CloseTable(t);

  std::string after = ReadBytes(path);
  // The count stays at 2: closing must not count a rewritten record as a new one.
  EXPECT_EQ(Get32(after, 4), 2u);
  EXPECT_EQ(after.substr(97, 8), " N1    1");
  EXPECT_EQ(after.substr(rec2, 8), " N2   99");
  EXPECT_EQ(after.size(), b.size());
}

TEST_F(TableTest, OtherWritersTablesAreExtendedAndTheirBytesKept) {
  const std::string good = ReadBytes(MakeSmall(2));  // header 97, records 8, 2 records
  // Works on a copy, so each case differs from the good table only by its own edit.
  auto patched = [&](auto edit) {
    std::string b = good;
    edit(b);
    return b;
  };
  // The first three cases spoil the offsets in the descriptors. The record still comes out right,
  // so the writer must place fields by adding up their lengths: NAME at 0 and AGE at 4.
  struct Case {
    const char* what;
    std::string bytes;
  } const cases[] = {
      {"offsets all zero", patched([](std::string& b) { Put32(b, 64 + 12, 0); })},
      {"offsets counting the flag", patched([](std::string& b) {
         Put32(b, 32 + 12, 1);
         Put32(b, 64 + 12, 5);
       })},
      {"offsets of nonsense", patched([](std::string& b) {
         Put32(b, 32 + 12, 0xDEADBEEF);
         Put32(b, 64 + 12, 70000);
       })},
      {"language byte and reserved bytes", patched([](std::string& b) {
         b[29] = 0x57;
         b[14] = 0x01;
         b[32 + 20] = 0x01;  // a work-area byte in a descriptor
       })},
      {"no end mark", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("other.dbf");
    WriteBytes(path, c.bytes);
    DbfTable t;
    ASSERT_EQ(OpenTable(t, path), 3);
    // The fields are written in reverse order; a field's place does not depend on which one is
    // written first.
    ASSERT_EQ(WriteField(t, 3, 2, int16_t{33}), 0);
    ASSERT_EQ(WriteField(t, 3, 1, std::string_view("N3")), 0);
    CloseTable(t);
    const std::string b = ReadBytes(path);
    // 97 + 3 * 8 + 1 = 122 in each case, also where the file had no end mark to begin with.
    ASSERT_EQ(b.size(), 97u + 3 * 8 + 1);
    EXPECT_EQ(Get32(b, 4), 3u);
    // Dates change; everything else of the header and descriptors stays as the other program
    // wrote it.
    EXPECT_EQ(b.substr(8, 89), c.bytes.substr(8, 89));
    EXPECT_EQ(b.substr(97, 16), good.substr(97, 16));
    EXPECT_EQ(b.substr(97 + 16, 8), " N3   33");
    EXPECT_EQ(b.back(), '\x1A');
  }
}

TEST_F(TableTest, RecordsPastTheCountAreRefusedUnlessAnUnfinishedOneOfOurs) {
  const std::string good = ReadBytes(MakeSmall(2));
  // 97 + 2 * 8 = 113 bytes, just what the header counts; each case adds its own tail.
  const std::string counted = good.substr(0, good.size() - 1);  // no end mark
  // A tail of at most one record that starts with an asterisk or with the end mark is taken for an
  // append that was broken off, and its place is used again. A blank flag means a finished record,
  // which must not be overwritten, so the table is refused.
  struct Case {
    const char* what;
    std::string bytes;
    bool taken;
  } const cases[] = {
      {"a station stopped inside its record", counted + "*N3 ", true},
      {"a station stopped after its record", counted + "*N3    3", true},
      {"a failed record behind the end mark",
       counted + "\x1A"
                 "3    3",
       true},
      {"a valid record", counted + " N3    3", false},
      {"a valid record and an end mark", counted + " N3    3\x1A", false},
      {"two unfinished records", counted + "*N3    3*N4    4", false},
      {"a byte of something", counted + "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("past.dbf");
    WriteBytes(path, c.bytes);
    DbfTable t;
    if (c.taken) {
      ASSERT_EQ(OpenTable(t, path), 3);
      ASSERT_EQ(WriteField(t, 3, 1, std::string_view("NEW")), 0);
      CloseTable(t);
      const std::string b = ReadBytes(path);
      EXPECT_EQ(Get32(b, 4), 3u);
      // The comparison starts at 8, behind the date and the count. AGE was not written and must be
      // blank: the 3 left by the unfinished record may not show through.
      EXPECT_EQ(b.substr(8), counted.substr(8) + " NEW    \x1A");
    } else {
      EXPECT_EQ(OpenTable(t, path), kDbfRefused);
      // This reason is kept apart from NotATable: the table itself is sound, but records lie
      // behind its count.
      EXPECT_EQ(t.Refusal, DbfRefusal::Uncounted);
      EXPECT_EQ(ReadBytes(path), c.bytes);
    }
  }
}

TEST_F(TableTest, DamagedOrForeignTablesAreRefusedAndLeftAlone) {
  const std::string good = ReadBytes(MakeSmall(2));  // header 97, records 8, 2 records
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto patched = [&](auto edit) {
    std::string b = good;
    edit(b);
    return b;
  };
  // Most cases spoil one thing in a good table. In the last one, 97 + 0xFFFFFFFF * 8 worked out in
  // 32 bits wraps to 89, less than the file's 114 bytes, so the length check must use wider
  // numbers.
  const Case cases[] = {
      {"plain text", "Not a table at all, just a line of text.\r\n"},
      {"shorter than a header", good.substr(0, 20)},
      {"cut inside the descriptors", good.substr(0, 70)},
      {"cut inside the records", good.substr(0, 97 + 8 + 3)},
      {"memo version byte", patched([](std::string& b) { b[0] = '\x83'; })},
      {"header length zero", patched([](std::string& b) { Put16(b, 8, 0); })},
      {"header length off the grid", patched([](std::string& b) { Put16(b, 8, 98); })},
      {"header of 65 fields", patched([](std::string& b) {
         // A header of 65 fields takes 32 + 65 * 32 + 1 = 2113 bytes. Growing the file to 4000
         // bytes of 0x0D makes both its length and its terminator fit, so neither of these is the
         // reason for refusal.
         Put16(b, 8, 32 + 65 * 32 + 1);
         b.resize(4000, '\r');
       })},
      {"header longer than the file",
       patched([](std::string& b) { Put16(b, 8, 32 + 8 * 32 + 1); })},
      {"header length at its maximum", patched([](std::string& b) { Put16(b, 8, 0xFFFF); })},
      {"no descriptor terminator", patched([](std::string& b) { b[96] = ' '; })},
      {"record length too long", patched([](std::string& b) { Put16(b, 10, 9); })},
      {"record length zero", patched([](std::string& b) { Put16(b, 10, 0); })},
      {"unknown field type", patched([](std::string& b) { b[64 + 11] = 'M'; })},
      {"field length zero", patched([](std::string& b) { b[64 + 16] = 0; })},
      {"count beyond the file", patched([](std::string& b) { Put32(b, 4, 3); })},
      {"count overflowing", patched([](std::string& b) { Put32(b, 4, 0xFFFFFFFF); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("bad.dbf");
    WriteBytes(path, c.bytes);
    DbfTable t;
    EXPECT_EQ(OpenTable(t, path), kDbfRefused);
    EXPECT_EQ(t.Refusal, DbfRefusal::NotATable);
    // A refused table must not keep its descriptor, which would also keep the lock.
    EXPECT_EQ(t.File.fd, -1);  // not left open
    EXPECT_EQ(ReadBytes(path), c.bytes);
  }
}

TEST_F(TableTest, OpenTellsMissingFullAndEmptyApart) {
  DbfTable t;
  // A missing file and a missing folder give the same code; only a later create tells them apart
  // by failing.
  EXPECT_EQ(OpenTable(t, Path("none.dbf")), kDbfMissing);
  EXPECT_EQ(OpenTable(t, Path("nodir/none.dbf")), kDbfMissing);

  WriteBytes(Path("empty.dbf"), "");
  EXPECT_EQ(OpenTable(t, Path("empty.dbf")), kDbfMissing);  // nothing in it yet

  std::filesystem::create_directory(Path("dir.dbf"));
  // Something exists here but cannot be read as a file. It is refused, not reported as missing,
  // and the error code is kept for the caller.
  EXPECT_EQ(OpenTable(t, Path("dir.dbf")), kDbfRefused);
  EXPECT_EQ(t.Refusal, DbfRefusal::Unreadable);
  EXPECT_NE(t.Error, 0);

  // 32 766 records: the last record number there is; then the table is full.
  std::string b = ReadBytes(MakeSmall(1));
  b.pop_back();
  Put32(b, 4, 32766);
  // The added bytes are blanks, so each new record has a blank flag and counts as a live one.
  b.resize(97 + 32766 * 8, ' ');
  b += '\x1A';
  WriteBytes(Path("big.dbf"), b);
  ASSERT_EQ(OpenTable(t, Path("big.dbf")), 32767);
  ASSERT_EQ(WriteField(t, 32767, 1, std::string_view("LAST")), 0);
  CloseTable(t);
  const std::string full = ReadBytes(Path("big.dbf"));
  EXPECT_EQ(Get32(full, 4), 32767u);
  // Record number 32767 is in use, and the next would not fit an int16_t.
  EXPECT_EQ(OpenTable(t, Path("big.dbf")), kDbfFull);
  EXPECT_EQ(t.Refusal, DbfRefusal::Full);
  EXPECT_EQ(ReadBytes(Path("big.dbf")), full);
}

TEST_F(TableTest, CreateNeverReplacesAFileButTakesOverAnEmptyOne) {
  const std::string path = MakeSmall(1);
  const std::string before = ReadBytes(path);
  DbfTable t;
  // Fields are defined anew before each create, because the same table variable is used again.
  DefineSmall(t);
  // An existing table is reported by its own code, so a caller can open it and append instead.
  EXPECT_EQ(CreateTable(t, path), kDbfExists);
  EXPECT_EQ(t.File.fd, -1);
  EXPECT_EQ(ReadBytes(path), before);

  WriteBytes(Path("empty.dbf"), "");
  DefineSmall(t);
  ASSERT_EQ(CreateTable(t, Path("empty.dbf")), 0);
  ASSERT_EQ(WriteField(t, 1, 1, std::string_view("N1")), 0);
  ASSERT_EQ(WriteField(t, 1, 2, int16_t{1}), 0);
  CloseTable(t);
  // Creating and filling in one go must give the same bytes as MakeSmall, which closes the empty
  // table and opens it again for the record.
  EXPECT_EQ(ReadBytes(Path("empty.dbf")), before);

  DefineSmall(t);
  EXPECT_EQ(CreateTable(t, Path("nodir/t.dbf")), kDbfMissing);
  EXPECT_FALSE(std::filesystem::exists(Path("nodir")));
}

TEST_F(TableTest, AStationStoppedAfterCreatingLeavesATableToExtend) {
  DbfTable t;
  DefineSmall(t);
  ASSERT_EQ(CreateTable(t, Path("t.dbf")), 0);
  ReleaseTable(t);  // as if the station stopped here

  DbfTable again;
  // The create alone has already put a readable header on disk, so the next station finds an empty
  // table and gets record 1.
  EXPECT_EQ(OpenTable(again, Path("t.dbf")), 1);
  ReleaseTable(again);

  // Closed without a record written, it is an empty table, not one of a blank record.
  DefineSmall(t);
  ASSERT_EQ(CreateTable(t, Path("u.dbf")), 0);
  CloseTable(t);
  std::string b = ReadBytes(Path("u.dbf"));
  // The 97 bytes of header and the end mark, with no record between them.
  ASSERT_EQ(b.size(), 98u);
  EXPECT_EQ(Get32(b, 4), 0u);
  EXPECT_EQ(b[97], '\x1A');
  EXPECT_EQ(OpenTable(again, Path("u.dbf")), 1);
  ReleaseTable(again);
}

TEST_F(TableTest, MisuseIsARangeError) {
  DbfTable t;
  t.FieldCount = 2;
  // Runs one call and returns the code of the run-time error it throws, or 0 if it throws none.
  auto code = [](auto f) {
    try {
      f();
    } catch (const plat::RunError& e) {
      return e.code;
    }
    return 0;
  };
  // Field 3 of a table declared with two.
  EXPECT_EQ(code([&] { DefineField(t, 3, "X", 'C', 1, 0); }), 201);
  // A name has 11 bytes in the descriptor; one of 11 letters would leave no zero to end it.
  EXPECT_EQ(code([&] { DefineField(t, 1, "ELEVENCHARS", 'C', 1, 0); }), 201);
  EXPECT_EQ(code([&] { DefineField(t, 1, "MEMO", 'M', 10, 0); }), 201);
  DefineSmall(t);
  ASSERT_EQ(CreateTable(t, Path("t.dbf")), 0);
  EXPECT_EQ(code([&] { WriteField(t, 1, 3, int16_t{1}); }), 201);
  EXPECT_EQ(t.File.fd, -1);  // the error closes the file, releasing the lock
  // The table must be opened again after each error. It returns 1 each time, so the rejected
  // writes left no record behind.
  ASSERT_EQ(OpenTable(t, Path("t.dbf")), 1);
  EXPECT_EQ(code([&] { WriteField(t, 1, 2, std::string_view("text into N")); }), 201);
  EXPECT_EQ(t.File.fd, -1);
  ASSERT_EQ(OpenTable(t, Path("t.dbf")), 1);
  // One value for a table of two fields: WriteRecord wants a value for each field and does not
  // fill in blanks for the rest.
  const DbfValue tooFew[] = {std::string_view("ONE")};
  EXPECT_EQ(code([&] { WriteRecord(t, 1, tooFew); }), 201);
  EXPECT_EQ(t.File.fd, -1);
}

}  // namespace
