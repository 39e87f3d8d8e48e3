// Registers last written by other dBase programs (shapelib's tools, Perl's XBase module): the
// station appends to them, keeps their header bytes, and they read back in those programs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "dbf/record.hpp"
#include "tests/dbf/dbf_fixture.hpp"

// POSIX leaves this declaration to the program. RunProgram hands the variable on, so the child
// sees the same PATH and module paths as the test.
extern char** environ;

namespace {

using dbftest::Get32;
using dbftest::Padded;
using dbftest::ReadBytes;

// Runs a program without a shell; its standard output, and whether it ended with status 0.
struct RunOutput {
  std::string out;
  // Stays false on each way out short of a clean exit: no pipe, no child, death by signal or a
  // nonzero status.
  bool ok = false;
};
// The child's standard output is the write end of a pipe. The parent reads the pipe to its end and
// only then collects the exit status.
RunOutput RunProgram(const std::vector<std::string>& args) {
  RunOutput r;
  int pipefd[2];
  if (::pipe(pipefd) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<char*> argv;
  // The pointers lead into args, which outlives the call. The cast only satisfies the argv type.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns its error number instead of setting errno. With e
  // nonzero there is no child, so the wait below is skipped.
  const int e = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  char buf[4096];
  // Reading comes before waitpid: a child with more output than the pipe holds would block on its
  // write and never exit. End of file arrives only because the parent has closed its own write
  // end.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
  ::close(pipefd[0]);
  int status = 0;
  if (e == 0 && ::waitpid(pid, &status, 0) == pid)
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Perl's XBase module: creates the register's nine fields and stores one record.
constexpr const char* kXBaseWrite = R"(use XBase;
my $t = XBase->create(name => $ARGV[0],
  field_names => [qw(NAME FAM OTS WORK SEX YEAR ENTRO NEYRO DOSTO)],
  field_types => [qw(C C C C C N N N N)],
  field_lengths => [16, 16, 16, 16, 1, 6, 2, 2, 2],
  field_decimals => [0, 0, 0, 0, 0, 0, 0, 0, 0]) or die XBase->errstr;
$t->set_record(0, @ARGV[1..9]) or die $t->errstr;
$t->close;
)";

// Every record, one line each, fields joined by '|' and trimmed.
constexpr const char* kXBaseRead = R"(use XBase;
my $t = XBase->new($ARGV[0]) or die XBase->errstr;
for my $i (0 .. $t->last_record) {
  my @r = $t->get_record($i);
  die "deleted" if shift @r;
  s/^\s+|\s+$//g for @r;
  print join('|', @r), "\n";
}
)";

class ForeignRegisterTest : public dbftest::DbfTest {};

TEST_F(ForeignRegisterTest, OtherProgramsRegistersAreAppendedToAndReadBackByThem) {
  // One value per field, in field order; both writers get the same nine.
  const std::vector<std::string> first = {"Петров"_cp, "Иван"_cp, "Ильич"_cp, "Склад"_cp, "\x8C",
                                          "1960",      "7",       "15",       "2"};
  const std::string path = Register();
  struct Writer {
    const char* name;
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> reader;
  };
  // dbfcreate gets the name without extension, while dbfadd opens path, so the two must mean the
  // same file.
  std::vector<std::string> dbfcreate = {"dbfcreate", dir_ + "Zr7"};
  // -s takes a name and a width, -n a name, a width and decimals. The widths add up to 4 * 16 + 1
  // + 6 + 3 * 2 = 77.
  for (const char* f : {"NAME", "FAM", "OTS", "WORK"})
    dbfcreate.insert(dbfcreate.end(), {"-s", f, "16"});
  dbfcreate.insert(dbfcreate.end(), {"-s", "SEX", "1", "-n", "YEAR", "6", "0"});
  for (const char* f : {"ENTRO", "NEYRO", "DOSTO"})
    dbfcreate.insert(dbfcreate.end(), {"-n", f, "2", "0"});
  std::vector<std::string> dbfadd = {"dbfadd", path};
  dbfadd.insert(dbfadd.end(), first.begin(), first.end());
  // After -e and the script, perl puts path in $ARGV[0] and the nine values in @ARGV[1..9].
  std::vector<std::string> xbase = {"perl", "-e", kXBaseWrite, path};
  xbase.insert(xbase.end(), first.begin(), first.end());
  const Writer writers[] = {
      {"shapelib", {dbfcreate, dbfadd}, {"dbfdump", "-m", path}},
      {"XBase", {xbase}, {"perl", "-e", kXBaseRead, path}},
  };

  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    // Both writers use the same path, and the first round leaves a register of two records there.
    std::filesystem::remove(path);
    for (const auto& cmd : w.commands) ASSERT_TRUE(RunProgram(cmd).ok) << cmd[0];
    const std::string before = ReadBytes(path);
    // 321 is 32 + 9 * 32 + 1 for header, descriptors and terminator; 78 is the deletion flag plus
    // 77 bytes of fields; the last byte is the end mark.
    ASSERT_EQ(before.size(), 321u + 78 + 1) << "the writer made a register of one record";
    const RunOutput readBefore = RunProgram(w.reader);
    ASSERT_TRUE(readBefore.ok);

    SetRespondent("Иванова"_cp, "Мария"_cp, ""_cp, "НИИ"_cp, kSexFemale, 77, 12, 3, 4);
    const RegisterResult r = WriteResultRecord(survey);
    ASSERT_TRUE(r) << static_cast<int>(r.What);

    const std::string after = ReadBytes(path);
    ASSERT_EQ(after.size(), 321u + 2 * 78 + 1);
    EXPECT_EQ(Get32(after, 4), 2u);
    // The other program's bytes stay: header past the count, descriptors, its record.
    EXPECT_EQ(after.substr(8, 321 - 8 + 78), before.substr(8, 321 - 8 + 78));
    // Year 77 is stored as 1977, right-aligned in six places, and the empty third name as 16
    // blanks. The record's flag lands where the old end mark stood.
    EXPECT_EQ(after.substr(321 + 78, 78), " " + Padded("Иванова"_cp, 16) + Padded("Мария"_cp, 16) +
                                              std::string(16, ' ') + Padded("НИИ"_cp, 16) +
                                              "\x86"
                                              "  1977" +
                                              "12" + " 3" + " 4");
    EXPECT_EQ(after.back(), '\x1A');

    // The program that wrote it reads both records, the first as it did before.
    const RunOutput readBack = RunProgram(w.reader);
    ASSERT_TRUE(readBack.ok);
    // The old output must be a prefix of the new one, so the first record still prints the same.
    EXPECT_EQ(readBack.out.compare(0, readBefore.out.size(), readBefore.out), 0) << readBack.out;
    EXPECT_NE(readBack.out.find("Иванова"_cp.str()), std::string::npos) << readBack.out;
    EXPECT_NE(readBack.out.find("1977"), std::string::npos) << readBack.out;
  }
}

}  // namespace
