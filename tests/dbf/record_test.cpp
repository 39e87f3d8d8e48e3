// The survey register ZR7.DBF: its bytes, and that a register is never lost or damaged.
#include "dbf/record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "dbf/table.hpp"
#include "platform/errors.hpp"
#include "tests/dbf/dbf_fixture.hpp"

namespace {

using dbftest::Get32;
using dbftest::Padded;
using dbftest::Put32;
using dbftest::ReadBytes;
using dbftest::WriteBytes;

// 32 + 9 * 32 + 1 = 321 and 1 + 77 = 78. Counting from zero, record i starts at kHeaderLen + i *
// kRecordLen.
constexpr std::size_t kHeaderLen = 321, kRecordLen = 78;

// The header and descriptors of the register, spelled out byte by byte.
std::string ExpectedHead(uint8_t year, uint8_t month, uint8_t day, uint32_t count) {
  // Bytes not set below stay zero, so a comparison with this string also demands zeros in the
  // reserved places.
  std::string h(32, '\0');
  h[0] = 0x03;
  // Years count from 1900, so the tests pass 124 for 2024.
  h[1] = static_cast<char>(year);
  h[2] = static_cast<char>(month);
  h[3] = static_cast<char>(day);
  Put32(h, 4, count);
  // Low byte first: 0x41 + 0x01 * 256 = 65 + 256 = 321.
  h[8] = 0x41;  // 321
  h[9] = 0x01;
  h[10] = 78;
  // Offsets count from the first field and leave out the deletion flag: SEX follows four texts of
  // 16 at 64, and DOSTO ends at 75 + 2 = 77.
  struct {
    const char* name;
    char type;
    uint8_t offset, length;
  } const fields[] = {{"NAME", 'C', 0, 16},  {"FAM", 'C', 16, 16},  {"OTS", 'C', 32, 16},
                      {"WORK", 'C', 48, 16}, {"SEX", 'C', 64, 1},   {"YEAR", 'N', 65, 6},
                      {"ENTRO", 'N', 71, 2}, {"NEYRO", 'N', 73, 2}, {"DOSTO", 'N', 75, 2}};
  for (const auto& f : fields) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(f.name), f.name);
    d[11] = f.type;
    // The largest offset is 75, so the low byte is enough and the bytes above it stay zero.
    d[12] = static_cast<char>(f.offset);
    d[16] = static_cast<char>(f.length);
    h += d;
  }
  return h + '\x0D';
}

class RecordTest : public dbftest::DbfTest {
 protected:
  // The fixed clock makes the header's date stamp predictable: 124, 5, 17 in ExpectedHead. The
  // base class is set up first, so that it cannot overwrite this clock.
  void SetUp() override {
    DbfTest::SetUp();
    test::Script().clock = {2024, 5, 17, 5, 10, 0, 0, 0};
  }
  // Fills the survey only; nothing is written until WriteResultRecord. Birth year 5 and score 15
  // give the record a year that needs its century and a number that fills its field.
  void Ivanov() {
    SetRespondent("Иванов"_cp, "Пётр"_cp, "Сергеевич"_cp, "Завод"_cp, kSexMale, 5, 7, 15, 2);
  }
  // The expected 78 bytes: blank flag, four texts of 16, the sex byte, year 5 as 1905 in six
  // places, then three scores of two places each.
  static std::string IvanovRecord() {
    return " " + Padded("Иванов"_cp, 16) + Padded("Пётр"_cp, 16) + Padded("Сергеевич"_cp, 16) +
           Padded("Завод"_cp, 16) + "\x8C" + "  1905" + " 7" + "15" + " 2";
  }
  // A register of `count` copies of Ivanov's record, with the end mark.
  std::string MakeRegister(uint32_t count, const std::string& path) {
    // The bytes are put together here and not by the writer, so a fault in creating a register
    // cannot hide one in appending to it.
    std::string b = ExpectedHead(124, 5, 17, count);
    // The largest caller asks for 32766 records, about 2.5 million bytes; reserving once avoids
    // repeated copying as the string grows.
    b.reserve(kHeaderLen + count * kRecordLen + 1);
    for (uint32_t i = 0; i < count; ++i) b += IvanovRecord();
    b += '\x1A';
    WriteBytes(path, b);
    return b;
  }
  // The call is refused for the reason given: nothing drawn, nothing changed, the survey kept.
  void ExpectRefused(const std::string& path, const std::string& before, RegisterOutcome why) {
    // Filling in the survey first gives the last two checks known values to look for.
    Ivanov();
    const RegisterResult r = WriteResultRecord(survey);
    EXPECT_FALSE(r);
    EXPECT_EQ(static_cast<int>(r.What), static_cast<int>(why));
    // The file named in the result must equal the error text from its sixteenth character on, so a
    // change in that text's lead-in needs a change here.
    EXPECT_EQ(r.File, WriteErrorText().substr(15));
    EXPECT_FALSE(RegisterReasonText(r).empty());
    EXPECT_EQ(dbftest::Screen().find("Write error"), std::string::npos);
    // Comparing the whole file also catches a changed date stamp or a moved end mark, not just a
    // lost record.
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(survey.Surname, "Иванов");
    EXPECT_EQ(survey.Scores.N, 15);
  }
};

TEST_F(RecordTest, FirstSurveyCreatesTheRegisterByteForByte) {
  Ivanov();
  ASSERT_TRUE(WriteResultRecord(survey));
  const std::string b = ReadBytes(Register());
  // 321 + 78 + 1: header, one record and the end mark.
  ASSERT_EQ(b.size(), 400u);
  EXPECT_EQ(b.substr(0, kHeaderLen), ExpectedHead(124, 5, 17, 1));
  EXPECT_EQ(b.substr(kHeaderLen, kRecordLen), IvanovRecord());
  EXPECT_EQ(b[399], '\x1A');
  EXPECT_EQ(test::Script().Pending(), 0u);
  EXPECT_EQ(dbftest::Screen().find("Write error"), std::string::npos);
}

TEST_F(RecordTest, NextSurveyIsAppendedBehindTheFirst) {
  Ivanov();
  ASSERT_TRUE(WriteResultRecord(survey));
  const std::string first = ReadBytes(Register());

  // A later date, so that the header must be stamped anew on append: 125, 1, 9 for 9 January 2025.
  test::Script().clock = {2025, 1, 9, 4, 12, 0, 0, 0};
  SetRespondent("Петрова"_cp, "Анна"_cp, ""_cp, "Школа №3"_cp, kSexFemale, 99, 24, 0, 9);
  ASSERT_TRUE(WriteResultRecord(survey));
  const std::string b = ReadBytes(Register());
  ASSERT_EQ(b.size(), 478u);
  EXPECT_EQ(b.substr(0, kHeaderLen), ExpectedHead(125, 1, 9, 2));
  EXPECT_EQ(b.substr(kHeaderLen, kRecordLen), first.substr(kHeaderLen, kRecordLen));
  // Year 99 becomes 1999, and a score of 0 is written as a digit, not left blank.
  EXPECT_EQ(b.substr(kHeaderLen + kRecordLen, kRecordLen),
            " " + Padded("Петрова"_cp, 16) + Padded("Анна"_cp, 16) + std::string(16, ' ') +
                Padded("Школа №3"_cp, 16) + "\x86" + "  1999" + "24" + " 0" + " 9");
  EXPECT_EQ(b[477], '\x1A');
}

TEST_F(RecordTest, ForeignOrDamagedRegistersAreNeverWritten) {
  // The sound base for the cases below, 321 + 2 * 78 + 1 = 478 bytes; each case but the text file
  // alters a copy of it.
  std::string valid = MakeRegister(2, Path("valid.dbf"));
  // A sound table of someone else's: same size, NAME 20 long and FAM 12 long.
  std::string otherLayout = valid;
  // NAME grows from 16 to 20 and FAM shrinks from 16 to 12. 20 + 12 is still 32, so the record
  // length and all later offsets agree with ours, and only the fields themselves show the
  // difference.
  otherLayout[32 + 16] = 20;
  otherLayout[64 + 12] = 20;
  otherLayout[64 + 16] = 12;
  std::string renamed = valid;
  renamed[32 + 3] = 'X';  // NAMX
  std::string eightFields = valid.substr(0, 32 + 8 * 32) + '\x0D';
  // The new header length is 289. The cast keeps its low byte, 33, and the high byte is still the
  // 1 left from 321.
  eightFields[8] = static_cast<char>(32 + 8 * 32 + 1);
  // Without the two bytes of DOSTO a record is 76 long. The table is consistent in itself, so it
  // is refused for its layout and not as damaged.
  eightFields[10] = 76;
  eightFields += std::string(2 * 76, ' ') + '\x1A';
  std::string countTooHigh = valid;
  // Three records would need at least 321 + 3 * 78 = 555 bytes, but the file has 478.
  Put32(countTooHigh, 4, 3);
  // Records the header does not count: the next record would land on the first of them.
  std::string countTooLow = valid;
  Put32(countTooLow, 4, 1);
  std::string uncountedUnmarked = valid.substr(0, valid.size() - 1);
  // Without an end mark the second record is only seen by comparing the count with the file's
  // length.
  Put32(uncountedUnmarked, 4, 1);
  std::string twoUnfinished = valid;
  // Both records are flagged with an asterisk and neither is counted. A single one like that would
  // be taken for an unfinished append and overwritten; two are refused.
  Put32(twoUnfinished, 4, 0);
  twoUnfinished[kHeaderLen] = twoUnfinished[kHeaderLen + kRecordLen] = '*';
  using enum RegisterOutcome;
  struct Case {
    const char* what;
    std::string bytes;
    RegisterOutcome why;
  } const cases[] = {
      {"a text file", "Протокол обследования\r\n"_cp.str(), NotATable},
      {"a cut-off register", valid.substr(0, 200), NotATable},
      {"fields of another layout", otherLayout, OtherLayout},
      {"a renamed field", renamed, OtherLayout},
      {"eight fields", eightFields, OtherLayout},
      {"a count beyond the file", countTooHigh, NotATable},
      {"a count behind the file", countTooLow, Uncounted},
      {"an uncounted record without end mark", uncountedUnmarked, Uncounted},
      {"two unfinished records", twoUnfinished, Uncounted},
      {"a record behind the end mark", valid + IvanovRecord(), Uncounted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FreshMachine();
    WriteBytes(Register(), c.bytes);
    ExpectRefused(Register(), c.bytes, c.why);
  }
}

TEST_F(RecordTest, AFolderNamedLikeTheRegisterIsRefused) {
  std::filesystem::create_directory(Register());
  Ivanov();
  // A folder must not be taken for a missing register, which would lead to an attempt to create
  // one.
  EXPECT_EQ(WriteResultRecord(survey).What, RegisterOutcome::Unreadable);
  EXPECT_TRUE(std::filesystem::is_directory(Register()));
  EXPECT_TRUE(std::filesystem::is_empty(Register()));
}

TEST_F(RecordTest, AnUnopenableRegisterIsNotReplaced) {
  const std::string before = MakeRegister(3, Register());
  bool first = true;
  // A nonzero return from the hook makes that operation fail with the given errno; 0 lets it go
  // ahead.
  plat::SetFileFaultHook([&](plat::FileOp op, const std::string&) {
    if (op != plat::FileOp::Open || !first) return 0;
    first = false;
    return EACCES;  // only the first open fails: a create after it would succeed
  });
  ExpectRefused(Register(), before, RegisterOutcome::Unreadable);
}

TEST_F(RecordTest, AMissingFolderKeepsTheStationGoing) {
  survey.OutputDir = dir_ + "absent/";
  Ivanov();
  const RegisterResult r = WriteResultRecord(survey);
  // Opening finds nothing, so the writer goes on to create, and that fails because the folder is
  // missing. The folder is not made on the way.
  EXPECT_EQ(r.What, RegisterOutcome::CannotCreate);
  EXPECT_EQ(r.File, dir_ + "absent/ZR7.DBF");
  // The result carries the platform layer's own error code, not the raw errno.
  EXPECT_EQ(r.Error, plat::kFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "absent"));
  EXPECT_EQ(survey.Surname, "Иванов");
}

TEST_F(RecordTest, AFullRegisterIsRefusedAndTheNumberNeverWraps) {
  // The next record is number 32767, the largest an int16_t can hold.
  MakeRegister(32766, Register());
  SetRespondent("Последний"_cp, ""_cp, ""_cp, ""_cp, kSexFemale, 50, 1, 2, 3);
  ASSERT_TRUE(WriteResultRecord(survey));
  const std::string full = ReadBytes(Register());
  EXPECT_EQ(Get32(full, 4), 32767u);
  // Record 32767 has 32766 records before it, so this is the offset of its flag byte.
  const std::size_t last = kHeaderLen + 32766 * kRecordLen;
  ASSERT_EQ(full.size(), last + kRecordLen + 1);
  EXPECT_EQ(full.substr(last, 17), " " + Padded("Последний"_cp, 16));
  EXPECT_EQ(full.back(), '\x1A');

  // One more would be 32768, which wraps to -32768 in 16 bits; the register must be refused before
  // that.
  ExpectRefused(Register(), full, RegisterOutcome::Full);
}

TEST_F(RecordTest, AnExistingRegisterIsFoundWhateverItsLetterCase) {
  for (const char* name : {"ZR7.DBF", "zr7.Dbf"}) {
    SCOPED_TRACE(name);
    // The folder is emptied each round, or the second round could find the first spelling instead
    // of its own.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    const std::string before = MakeRegister(1, Path(name));
    Ivanov();
    ASSERT_TRUE(WriteResultRecord(survey));
    // This check relies on a file system that tells upper and lower case apart.
    EXPECT_FALSE(std::filesystem::exists(Register()));  // no second register beside it
    const std::string b = ReadBytes(Path(name));
    ASSERT_EQ(b.size(), 478u);
    EXPECT_EQ(Get32(b, 4), 2u);
    EXPECT_EQ(b.substr(kHeaderLen, kRecordLen), before.substr(kHeaderLen, kRecordLen));
  }
}

TEST_F(RecordTest, AnEmptyRegisterFileIsStarted) {
  WriteBytes(Register(), "");  // a peer's brand-new file, or a station stopped while creating
  Ivanov();
  ASSERT_TRUE(WriteResultRecord(survey));
  const std::string b = ReadBytes(Register());
  ASSERT_EQ(b.size(), 400u);
  EXPECT_EQ(b.substr(0, kHeaderLen), ExpectedHead(124, 5, 17, 1));
}

TEST_F(RecordTest, APeerCreatingTheRegisterFirstKeepsItsRecord) {
  // Our open finds nothing, then a peer's register is there when we create.
  const std::string peer = MakeRegister(1, Register());
  int opens = 0;
  plat::SetFileFaultHook([&](plat::FileOp op, const std::string&) {
    // Only the first open reports a missing file. The create that follows then meets the peer's
    // register and must fall back to appending, which gives two records; replacing the file would
    // leave one.
    return op == plat::FileOp::Open && ++opens == 1 ? ENOENT : 0;
  });
  Ivanov();
  ASSERT_TRUE(WriteResultRecord(survey));
  const std::string b = ReadBytes(Register());
  ASSERT_EQ(b.size(), 478u);
  EXPECT_EQ(Get32(b, 4), 2u);
  EXPECT_EQ(b.substr(kHeaderLen, kRecordLen), peer.substr(kHeaderLen, kRecordLen));
}

TEST_F(RecordTest, ARegisterLockedByAnotherStationIsRefused) {
  const std::string before = MakeRegister(1, Register());
  // EAGAIN is what a non-waiting lock request gets when another open file holds the range.
  plat::SetFileFaultHook(
      [](plat::FileOp op, const std::string&) { return op == plat::FileOp::Lock ? EAGAIN : 0; });
  ExpectRefused(Register(), before, RegisterOutcome::Locked);
}

// Whether another open of the file could take the shared-folder lock now.
bool LockFree(const std::string& path) {
  // Open file description locks belong to the open, not to the process. This second open therefore
  // conflicts with the writer's lock although both are in one process.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  // The braces also zero l_pid, which these locks require.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // A lock may lie beyond the end of the file, and this byte is far behind the largest register
  // here, about 2.6 million bytes. It must lie in the range the writer locks, or the probe would
  // always succeed.
  fl.l_start = 1000000000;
  fl.l_len = 1;
  // F_OFD_SETLK does not wait. If the probe gets the lock, the close below gives it back.
  bool free = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  ::close(fd);
  return free;
}

TEST_F(RecordTest, TheLockCoversEveryReadAndWriteAndRecordsAreSyncedBeforeTheHeader) {
  MakeRegister(1, Register());
  // What the disk and the lock look like at the moment the writer asks for one file operation.
  struct Seen {
    plat::FileOp op;
    bool lockFree;
    uint32_t countOnDisk;
    std::size_t sizeOnDisk;
  };
  std::vector<Seen> seen;
  plat::SetFileFaultHook([&](plat::FileOp op, const std::string& path) {
    if (op != plat::FileOp::Open && op != plat::FileOp::Lock) {
      // Opening and closing the register in the hook does not disturb the writer's lock; with
      // ordinary process-wide locks, closing any descriptor of the file would drop it.
      std::string b = ReadBytes(path);
      seen.push_back({op, LockFree(path), b.size() >= 8 ? Get32(b, 4) : 0, b.size()});
    } else {
      // Placeholder values, since the lock is not held yet at these steps; the loop below starts
      // behind them.
      seen.push_back({op, true, 0, 0});
    }
    return 0;
  });
  Ivanov();
  ASSERT_TRUE(WriteResultRecord(survey));
  // The hook refers to local variables of this test and must not outlive them; it would also
  // record the checks' own file operations.
  plat::SetFileFaultHook(nullptr);
  EXPECT_TRUE(LockFree(Register()));  // released by the close

  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].op, plat::FileOp::Open);
  EXPECT_EQ(seen[1].op, plat::FileOp::Lock);
  std::vector<const Seen*> syncs;
  // A second open among these steps would mean that the register is reached through a descriptor
  // the lock does not cover.
  for (std::size_t i = 2; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(seen[i].op, plat::FileOp::Open);
    // Close is left out because the lock ends with it.
    if (seen[i].op != plat::FileOp::Close) {
      EXPECT_FALSE(seen[i].lockFree);
    }
    if (seen[i].op == plat::FileOp::Sync) syncs.push_back(&seen[i]);
  }
  EXPECT_EQ(seen.back().op, plat::FileOp::Close);
  // The order matters if the station stops in between: a count that reached the disk before its
  // record would vouch for bytes that may not be there.
  ASSERT_EQ(syncs.size(), 2u);
  // First sync: the new record is in the file, the header does not count it yet.
  EXPECT_EQ(syncs[0]->countOnDisk, 1u);
  // At least 321 + 2 * 78 = 477 bytes; whether an end mark follows is left open at this point.
  EXPECT_GE(syncs[0]->sizeOnDisk, kHeaderLen + 2 * kRecordLen);
  // Second sync: header and end mark are written.
  EXPECT_EQ(syncs[1]->countOnDisk, 2u);
  EXPECT_EQ(syncs[1]->sizeOnDisk, 478u);
}

TEST_F(RecordTest, ASurveyIsWrittenAsOneRecordWrite) {
  MakeRegister(1, Register());
  std::vector<std::string> writes;
  plat::SetFileFaultHook([&](plat::FileOp op, const std::string&) {
    if (op == plat::FileOp::Write) writes.emplace_back(plat::CurrentFileStep());
    return 0;
  });
  Ivanov();
  ASSERT_TRUE(WriteResultRecord(survey));
  plat::SetFileFaultHook(nullptr);
  // The nine fields go out in one write, not one each. Header and end mark follow, and kCountFlags
  // comes last; the next test shows that it is not reached when the record's write fails.
  const std::vector<std::string> expected = {dbf_step::kRecord, dbf_step::kHeader,
                                             dbf_step::kEndMark, dbf_step::kCountFlags};
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(ReadBytes(Register()).substr(kHeaderLen + kRecordLen, kRecordLen), IvanovRecord());
}

TEST_F(RecordTest, AFailedRecordWriteLeavesTheRegisterAsItWas) {
  const std::string before = MakeRegister(1, Register());
  std::vector<std::string> writes;  // the step of each write
  plat::SetFileFaultHook([&](plat::FileOp op, const std::string&) {
    if (op != plat::FileOp::Write) return 0;
    writes.emplace_back(plat::CurrentFileStep());
    // Only the record's write fails; those of header and end mark may still succeed, so the close
    // can put the register back in order.
    return writes.back() == dbf_step::kRecord ? ENOSPC : 0;
  });
  Ivanov();
  const RegisterResult r = WriteResultRecord(survey);
  // A failed record is reported in the result, while a failure during the close is thrown, as the
  // next test shows.
  EXPECT_EQ(r.What, RegisterOutcome::WriteFailed);
  EXPECT_EQ(r.Error, plat::kDiskWrite);
  // The record is written once; after it failed the close wrote only header and end mark.
  const std::vector<std::string> expected = {dbf_step::kRecord, dbf_step::kHeader,
                                             dbf_step::kEndMark};
  EXPECT_EQ(writes, expected);
  // Same date, same count: the register is exactly what it was.
  EXPECT_EQ(ReadBytes(Register()), before);

  plat::SetFileFaultHook(nullptr);
  // The survey is not filled in again: it survived the failure, so the same call can simply be
  // repeated.
  ASSERT_TRUE(WriteResultRecord(survey));
  EXPECT_EQ(Get32(ReadBytes(Register()), 4), 2u);
}

TEST_F(RecordTest, AFailureWhileClosingLeavesEarlierRecordsReadable) {
  // Fail the header write, then separately the end-mark write: the run-time error ends the
  // program, and the next run must still find a sound register with record 1 intact.
  for (const std::string failing : {dbf_step::kHeader, dbf_step::kEndMark}) {
    SCOPED_TRACE(failing);
    const std::string before = MakeRegister(1, Register());
    plat::SetFileFaultHook([&](plat::FileOp op, const std::string&) {
      return op == plat::FileOp::Write && plat::CurrentFileStep() == failing ? EIO : 0;
    });
    Ivanov();
    // The record itself is already written here, so the error arises in the close and leaves as an
    // exception.
    EXPECT_THROW(WriteResultRecord(survey), plat::RunError);
    plat::SetFileFaultHook(nullptr);
    // The exception must not leave the register locked, or no station could append until the
    // program ends.
    EXPECT_TRUE(LockFree(Register()));

    DbfTable t;
    int16_t next = OpenTable(t, Register());
    // The table has to be let go before the next append, whose own open would otherwise run into
    // this lock.
    ReleaseTable(t);
    // If the header's write failed, the count on disk is still 1 and record 2 is free. If only the
    // end mark failed, the count is already 2 and the next record is 3.
    EXPECT_EQ(next, failing == dbf_step::kHeader ? 2 : 3);
    ASSERT_TRUE(WriteResultRecord(survey));
    const std::string b = ReadBytes(Register());
    EXPECT_EQ(b.substr(kHeaderLen, kRecordLen), before.substr(kHeaderLen, kRecordLen));
    EXPECT_EQ(b.back(), '\x1A');
  }
}

// Bytes this process has read from files so far.
uint64_t BytesRead() {
  // Linux lists the process's totals here. rchar counts the bytes returned by read calls, whether
  // they came from the disk or the cache.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  // The added failure keeps a missing counter from passing as a cost of zero bytes.
  ADD_FAILURE() << "no read accounting in /proc/self/io";
  return 0;
}

TEST_F(RecordTest, AppendingReadsOnlyTheHeaderWhateverTheRegisterSize) {
  struct Cost {
    int reads = 0;
    uint64_t bytes = 0;
  };
  // Appends one survey to a fresh register of the given size and returns what that took: the
  // number of read operations from the hook, the number of bytes from the process counter.
  auto append = [&](uint32_t count) {
    std::filesystem::remove(Register());
    MakeRegister(count, Register());
    Cost c;
    plat::SetFileFaultHook([&](plat::FileOp op, const std::string&) {
      c.reads += op == plat::FileOp::Read;
      return 0;
    });
    Ivanov();
    // Taken after the register is built, so the setup does not count towards the cost.
    uint64_t start = BytesRead();
    EXPECT_TRUE(WriteResultRecord(survey));
    c.bytes = BytesRead() - start;
    plat::SetFileFaultHook(nullptr);
    return c;
  };
  Cost small = append(1);
  Cost large = append(30000);
  EXPECT_EQ(large.reads, small.reads);
  // The 512 bytes of slack absorb small differences, such as the counter file's own text being
  // read; reading even a small part of 30000 records would exceed them.
  EXPECT_LE(large.bytes, small.bytes + 512);
  EXPECT_LT(large.bytes, 4096u) << "the register is " << kHeaderLen + 30000 * kRecordLen
                                << " bytes";
}

}  // namespace
