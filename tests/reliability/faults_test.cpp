// Every file operation of the register, the report and the archive failing in turn (ENOSPC, EIO
// and the like): what the operator sees, what the caller is told, and that nothing stored before
// is damaged. Also real short writes (a file size limit) and the whole station ending on one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "app/driver.hpp"
#include "dbf/record.hpp"
#include "dbf/table.hpp"
#include "platform/cp866.hpp"
#include "results/report.hpp"
#include "shell/boxes.hpp"
#include "tests/reliability/reliability_support.hpp"
#include "tests/support/station.hpp"

namespace {

using plat::FileOp;

// Fails the nth operation op (0: every one) on files whose name ends in suffix, counting only
// those made in step (any when empty), so a case names "the header write", not a call number.
struct Fault {
  FileOp op;
  int nth;
  int err;
  std::string suffix;
  std::string step = {};
};

void Inject(const Fault& f) {
  auto seen = std::make_shared<int>(0);
  plat::SetFileFaultHook([f, seen](FileOp op, const std::string& path) {
    if (op != f.op || path.size() < f.suffix.size() ||
        path.compare(path.size() - f.suffix.size(), f.suffix.size(), f.suffix) != 0)
      return 0;
    if (!f.step.empty() && f.step != plat::CurrentFileStep()) return 0;
    ++*seen;
    return f.nth == 0 || *seen == f.nth ? f.err : 0;
  });
}

int CountOnScreen(const std::string& text) {
  int n = 0;
  for (int y = 1; y <= 25; ++y)
    for (std::size_t p = test::Text(y).find(text); p != std::string::npos;
         p = test::Text(y).find(text, p + 1))
      ++n;
  return n;
}

// Everything of the survey a failed write must leave alone (the register's own fields say what
// became of it).
std::string SurveyImage(const Protocol& p) {
  std::string r = p.Surname + '|' + p.FirstName + '|' + p.Patronymic + '|' + p.Workplace + '|' +
                  p.Sex + '|' + p.OutputDir;
  for (int v : {p.BirthYear, int{p.Scores.E}, int{p.Scores.N}, int{p.Scores.L}, int{p.Shown},
                int{p.Printed}})
    r += '|' + std::to_string(v);
  for (const ItemResponse& a : p.Items) r += std::to_string(a.Answer);
  return r;
}

// The record as the station stores it: a failure is told once, in a message to confirm.
bool StoreRecord(Protocol& p) {
  const RegisterResult r = WriteResultRecord(p);
  if (!r) RegisterErrorMessage(plat::ShownName(r.File), RegisterReasonText(r));
  return r;
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    test::FreshMachine();
    outputName = dir.path() + "report.txt";
  }
  void TearDown() override { plat::SetFileFaultHook(nullptr); }

  std::string Reg() const { return dir.path() + "Zr7.dbf"; }
  std::string Archive() const { return dir.path() + "zr7.dat"; }
  std::string Message() const { return "Write error in " + dir.path() + "ZR7.DBF"; }

  // A register of n surveys written by the station itself.
  std::string Surveys(int n) {
    for (int i = 0; i < n; ++i) {
      Protocol p = rel::ProtocolOf(rel::MakeSample(1, i), dir.path());
      EXPECT_TRUE(WriteResultRecord(p));
    }
    return rel::ReadBytes(Reg());
  }

  // After a failed call the register still holds its earlier records and takes the next one.
  void ExpectEarlierRecordsAndAnAppend(const std::string& before) {
    const std::string after = rel::ReadBytes(Reg());
    const rel::RegisterView pre = rel::ReadRegister(before), post = rel::ReadRegister(after);
    ASSERT_EQ(post.problem, "");
    ASSERT_GE(post.count, pre.count);
    for (uint32_t i = 0; i < pre.count; ++i) EXPECT_EQ(post.records[i], pre.records[i]) << i;
    uint32_t valid = 0;
    for (const std::string& r : post.records) valid += r[0] == ' ';

    plat::SetFileFaultHook(nullptr);
    Protocol another = rel::ProtocolOf(rel::MakeSample(2, 0), dir.path());
    ASSERT_TRUE(WriteResultRecord(another)) << "the register must take the next survey at once";
    const rel::RegisterView next = rel::ReadRegister(rel::ReadBytes(Reg()));
    ASSERT_EQ(next.problem, "");
    EXPECT_EQ(next.records.back(), rel::RecordBytes(rel::MakeSample(2, 0)));
    uint32_t validNext = 0;
    for (const std::string& r : next.records) validNext += r[0] == ' ';
    EXPECT_EQ(validNext, valid + 1);
  }

  rel::TempDir dir;
  std::string outputName;  // where PrintResults sends the report
};

// ---- the register ----

TEST_F(FaultTest, RegisterFaultsAreReportedAndLoseNothing) {
  enum Outcome { Refused, FieldsLost, RunTimeError };
  struct Case {
    const char* what;
    Fault fault;
    Outcome outcome;
    int messages;  // write-error messages shown, each awaiting Enter
  };
  const Case cases[] = {
      {"open fails", {FileOp::Open, 0, EIO, ".dbf"}, Refused, 1},
      {"lock fails", {FileOp::Lock, 1, ENOLCK, ".dbf"}, Refused, 1},
      {"header read fails", {FileOp::Read, 1, EIO, ".dbf", dbf_step::kHeader}, Refused, 1},
      {"descriptor read fails", {FileOp::Read, 1, EIO, ".dbf", dbf_step::kDescriptors}, Refused, 1},
      {"read past the count fails",
       {FileOp::Read, 1, EIO, ".dbf", dbf_step::kPastCount},
       Refused,
       1},
      // The record is one write; a write cut off part-way is ARecordCutOffPartWayIsNotCounted.
      {"record write, disk full",
       {FileOp::Write, 1, ENOSPC, ".dbf", dbf_step::kRecord},
       FieldsLost,
       1},
      {"record write, I/O error",
       {FileOp::Write, 1, EIO, ".dbf", dbf_step::kRecord},
       FieldsLost,
       1},
      // The record write fails; putting the header back fails too, and the record's failure
      // is what is told: the old header still counts only the records on disk.
      {"every write, I/O error", {FileOp::Write, 0, EIO, ".dbf"}, FieldsLost, 1},
      {"sync of the records",
       {FileOp::Sync, 1, EIO, ".dbf", dbf_step::kRecordSync},
       RunTimeError,
       0},
      {"header write, disk full",
       {FileOp::Write, 1, ENOSPC, ".dbf", dbf_step::kHeader},
       RunTimeError,
       0},
      {"end mark write, disk full",
       {FileOp::Write, 1, ENOSPC, ".dbf", dbf_step::kEndMark},
       RunTimeError,
       0},
      {"flag write, I/O error",
       {FileOp::Write, 1, EIO, ".dbf", dbf_step::kCountFlags},
       RunTimeError,
       0},
      {"final sync", {FileOp::Sync, 1, EIO, ".dbf", dbf_step::kFinalSync}, RunTimeError, 0},
      {"close", {FileOp::Close, 1, EIO, ".dbf"}, RunTimeError, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FreshMachine();
    std::filesystem::remove(Reg());
    const std::string before = Surveys(3);
    Protocol p = rel::ProtocolOf(rel::MakeSample(1, 3), dir.path());
    for (int i = 1; i <= 57; ++i) p.Items[i].Answer = static_cast<uint8_t>(1 + i % 2);
    const std::string survey = SurveyImage(p);
    for (int i = 0; i < c.messages; ++i) test::Script().Enter();
    Inject(c.fault);
    if (c.outcome == RunTimeError) {
      try {
        StoreRecord(p);
        ADD_FAILURE() << "no run-time error";
      } catch (const plat::RunError& e) {
        EXPECT_EQ(e.code, plat::kDiskWrite);
        EXPECT_EQ(e.file, Reg());
      }
    } else {
      EXPECT_FALSE(StoreRecord(p));
    }
    EXPECT_EQ(CountOnScreen(Message()), c.messages);
    EXPECT_EQ(test::Script().Pending(), 0u) << "one Enter per message";
    EXPECT_EQ(SurveyImage(p), survey);
    const std::string after = rel::ReadBytes(Reg());
    if (c.outcome == Refused) {
      EXPECT_EQ(after, before) << "a register that could not be opened is not touched";
    }
    if (c.outcome == FieldsLost) {
      // As it was up to its end mark; past it at most the rest of the record not stored.
      EXPECT_EQ(after.compare(0, before.size(), before), 0);
      EXPECT_LT(after.size(), before.size() + rel::kRecordLen);
    }
    ExpectEarlierRecordsAndAnAppend(before);
  }
}

TEST_F(FaultTest, ANewRegisterThatCannotBeStartedKeepsTheStationGoing) {
  struct Case {
    const char* what;
    Fault fault;
    bool runTimeError;
  };
  const Case cases[] = {
      {"no open succeeds", {FileOp::Open, 0, EIO, ".dbf"}, false},
      {"the exclusive create fails", {FileOp::Open, 1, EIO, ".dbf", dbf_step::kCreate}, false},
      {"the new file cannot be locked", {FileOp::Lock, 1, ENOLCK, ".dbf"}, false},
      {"the header write, disk full",
       {FileOp::Write, 1, ENOSPC, ".dbf", dbf_step::kNewTable},
       true},
      {"the first record, disk full", {FileOp::Write, 1, ENOSPC, ".dbf", dbf_step::kRecord}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FreshMachine();
    std::filesystem::remove(Reg());
    Protocol p = rel::ProtocolOf(rel::MakeSample(1, 0), dir.path());
    const std::string survey = SurveyImage(p);
    test::Script().Enter();
    Inject(c.fault);
    if (c.runTimeError) {
      EXPECT_THROW(StoreRecord(p), plat::RunError);
    } else {
      EXPECT_FALSE(StoreRecord(p));
      EXPECT_EQ(CountOnScreen(Message()), 1);
    }
    EXPECT_EQ(SurveyImage(p), survey);
    // Whatever is left is no register of a survey, and the next survey starts one.
    const std::string left = rel::ReadBytes(Reg());
    if (!left.empty()) {
      EXPECT_EQ(rel::ReadRegister(left).problem, "");
      EXPECT_EQ(rel::ReadRegister(left).count, 0u);
    }
    plat::SetFileFaultHook(nullptr);
    ASSERT_TRUE(WriteResultRecord(p));
    const rel::RegisterView v = rel::ReadRegister(rel::ReadBytes(Reg()));
    EXPECT_EQ(v.problem, "");
    ASSERT_EQ(v.count, 1u);
    EXPECT_EQ(v.records[0], rel::RecordBytes(rel::MakeSample(1, 0)));
  }
}

// ---- the report and the archive ----

TEST_F(FaultTest, ReportAndArchiveFaultsAreReturnedAndKeepEarlierReports) {
  using Step = PrintOutcome::Step;
  struct Case {
    const char* what;
    Fault fault;
    Step failed;
    bool archived;  // the new report reached the archive before the failure
  };
  const Case cases[] = {
      {"destination write, disk full",
       {FileOp::Write, 1, ENOSPC, "report.txt"},
       Step::Destination,
       false},
      {"destination close, I/O error",
       {FileOp::Close, 1, EIO, "report.txt"},
       Step::Destination,
       false},
      {"archive open, I/O error", {FileOp::Open, 1, EIO, "zr7.dat"}, Step::Archive, false},
      {"archive lock, no locks", {FileOp::Lock, 1, ENOLCK, "zr7.dat"}, Step::Archive, false},
      {"archive write, disk full", {FileOp::Write, 1, ENOSPC, "zr7.dat"}, Step::Archive, false},
      {"archive write, I/O error", {FileOp::Write, 1, EIO, "zr7.dat"}, Step::Archive, false},
      // A failed sync takes the new report back out: the print is reported as failed.
      {"archive sync, I/O error", {FileOp::Sync, 1, EIO, "zr7.dat"}, Step::Archive, false},
      {"archive close, I/O error", {FileOp::Close, 1, EIO, "zr7.dat"}, Step::Archive, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FreshMachine();
    std::filesystem::remove(Archive());
    for (int i = 0; i < 2; ++i)
      PrintResults(rel::ProtocolOf(rel::MakeSample(3, i), dir.path()), outputName);
    const std::string before = rel::ReadBytes(Archive());
    const Protocol survey = rel::ProtocolOf(rel::MakeSample(3, 2), dir.path());
    const std::string report = rel::ReportText(survey);
    Inject(c.fault);
    const PrintOutcome out = PrintResults(survey, outputName);
    EXPECT_EQ(out.Failed, c.failed);
    EXPECT_EQ(out.Error, plat::kDiskWrite);
    EXPECT_TRUE(out.File.ends_with(c.fault.suffix)) << out.File;
    const std::string after = rel::ReadBytes(Archive());
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "an earlier report changed";
    EXPECT_EQ(after.substr(before.size()), c.archived ? report : "");

    // Nothing is left open or locked: the next print goes through at once.
    plat::SetFileFaultHook(nullptr);
    PrintResults(survey, outputName);
    EXPECT_EQ(rel::ReadBytes(Archive()), after + report);
  }
}

// ---- real short writes: the file size limit cuts a write off part-way ----

// Runs body in a child whose files may not grow beyond limit bytes; the child's own checks
// decide its exit code.
int WithFileSizeLimit(rlim_t limit, const std::function<bool()>& body) {
  return rel::Reap(rel::Spawn([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    struct rlimit rl {
      limit, limit
    };
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return false;
    return body();
  }));
}

TEST_F(FaultTest, ARecordCutOffPartWayIsNotCounted) {
  const std::string before = Surveys(3);
  const int code = WithFileSizeLimit(before.size() + 20, [&] {
    Protocol p = rel::ProtocolOf(rel::MakeSample(1, 3), dir.path());
    test::Script().Enter();
    test::Script().Enter();  // one too many: a second message would take it
    return !StoreRecord(p) && CountOnScreen(Message()) == 1 &&
           CountOnScreen("Запись не внесена"_cp) == 1 && test::Script().Pending() == 1;
  });
  EXPECT_EQ(code, 0) << "one message with its reason and a false result were expected";
  const std::string after = rel::ReadBytes(Reg());
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  ExpectEarlierRecordsAndAnAppend(before);
  EXPECT_EQ(rel::DbfreadRecords(Reg()).lines.size(), 4u);
}

TEST_F(FaultTest, AReportCutOffPartWayLeavesEarlierReportsWhole) {
  for (int i = 0; i < 2; ++i)
    PrintResults(rel::ProtocolOf(rel::MakeSample(3, i), dir.path()), outputName);
  const std::string before = rel::ReadBytes(Archive());
  const int code = WithFileSizeLimit(before.size() + 100, [&] {
    outputName = dir.path() + "other.txt";
    const PrintOutcome out =
        PrintResults(rel::ProtocolOf(rel::MakeSample(3, 2), dir.path()), outputName);
    return out.Failed == PrintOutcome::Step::Archive && out.Error == plat::kDiskWrite &&
           out.File == Archive();
  });
  EXPECT_EQ(code, 0) << "a failed archive write was expected";
  EXPECT_EQ(rel::ReadBytes(Archive()), before) << "the archive is exactly as it was";
}

// ---- the whole station ----

TEST_F(FaultTest, TheStationGoesOnAfterAFullDiskRefusedTheArchive) {
  test::TempCwd cwd;
  auto& s = test::FreshMachine();
  test::ChooseItem(s, 1);
  test::ScriptSurvey(s, {"gtnhjd"}, test::AllAnswers(1));  // ПЕТРОВ on the same keys
  test::ChooseItem(s, 3);
  s.Keys("rep.txt");
  s.Enter();
  s.Enter();  // the operator box
  test::ChooseItem(s, 5);
  Inject({FileOp::Write, 1, ENOSPC, "zr7.dat"});
  const char* argv[] = {"zr7"};
  std::string report;
  EXPECT_EQ(RunStation(1, argv, report), 0) << report;
  EXPECT_EQ(report, "");
  EXPECT_EQ(s.Pending(), 0u);
  // The survey was stored before the print failed; the destination copy was written whole.
  EXPECT_EQ(rel::ReadRegister(rel::ReadBytes("Zr7.dbf")).count, 1u);
  EXPECT_EQ(rel::ReadBytes("zr7.dat"), "");
  EXPECT_NE(rel::ReadBytes("rep.txt").find("КАРТА АЙЗЕНГА"_cp.str()), std::string::npos);
}

TEST_F(FaultTest, TheStationGoesOnWhenTheRegisterIsHeldByAnotherStation) {
  test::TempCwd cwd;
  auto& s = test::FreshMachine();
  test::ChooseItem(s, 1);
  test::ScriptSurvey(s, {"gtnhjd"}, test::AllAnswers(1));
  s.Enter();  // the write-error message
  test::ChooseItem(s, 3);
  s.Keys("rep.txt");
  s.Enter();
  test::ChooseItem(s, 5);
  Inject({FileOp::Lock, 0, EAGAIN, ".dbf"});  // as after the ten-second wait
  const char* argv[] = {"zr7"};
  std::string report;
  EXPECT_EQ(RunStation(1, argv, report), 0) << report;
  EXPECT_EQ(s.Pending(), 0u);
  EXPECT_EQ(rel::ReadBytes("Zr7.dbf"), "") << "nothing was stored";
  // The survey is kept: its report is printed after the refusal.
  EXPECT_NE(rel::ReadBytes("rep.txt").find("ПЕТРОВ"_cp.str()), std::string::npos);
  EXPECT_NE(rel::ReadBytes("zr7.dat").find("ПЕТРОВ"_cp.str()), std::string::npos);
}

}  // namespace
