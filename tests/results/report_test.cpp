/*
 * Prints reports for one invented respondent inside a temporary folder and compares the bytes with
 * a report that Fixture puts together piece by piece. Print writes the destination, a file or the
 * printer, and then appends the same report to the archive zr7.dat. Because of that order, a
 * failed destination must leave the archive alone, while a failed archive still leaves a finished
 * destination. Tests change the survey, the output name, the clock or the injected faults, then
 * look at the files, the printed text and the returned outcome.
 */
#include "results/report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "survey/state/state.hpp"
#include "tests/results/results_support.hpp"
#include "tests/support/machine.hpp"

using rtest::Exists;
using rtest::Put;
using rtest::Slurp;

namespace {

const std::string kCrLf = "\r\n";

// The temporary folder is a member, so it is made anew for each test and the relative names used
// below start out absent.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no report is written outside a
    // temporary folder.
    ASSERT_TRUE(cwd.ok());
    test::FreshMachine();
    survey = Protocol{};
    survey.Surname = "Иванов";
    survey.FirstName = "Петр";
    survey.Workplace = "МГУ";
    survey.Sex = "М";
    survey.BirthYear = 1905;
    survey.Scores = {18, 18, 3};
    outputName = "report.txt";
  }
  // Goes through the whole sequence, destination and archive; tests that need only the text call
  // WriteReport.
  PrintOutcome Print() { return PrintResults(survey, outputName); }
  // A fault hook may hold references to a test's locals, so it must not outlive the test, even one
  // that ended early.
  void TearDown() override { plat::SetFileFaultHook(nullptr); }

  // The report as its line table gives it, for the respondent above at the given clock reading.
  static std::string Fixture(const char* timeUtf8 = " 9: 7: 3") {
    // Four blanks, the 43 characters of the date line and 24 of the method's name make a first
    // line of 71.
    std::string r = "    " + cp866::FromUtf8(" 5 марта    1991 г.    Вторник     ") +
                    cp866::FromUtf8(timeUtf8) + "  методика ТЕСТ АЙЗЕНКА "_cp.str() + kCrLf;
    r += kCrLf;
    // The blank before the line end separates the first name from the patronymic, which is empty
    // here.
    r += "        " + "Иванов"_cp.str() + " " + "Петр"_cp.str() + " " + kCrLf;
    r += "        Место работы, учебы :"_cp.str() + "МГУ"_cp.str() + kCrLf;
    r += "        Год рождения : 1905"_cp.str() + kCrLf;
    r += kCrLf + kCrLf + kCrLf;
    r += "   КАРТА АЙЗЕНГА"_cp.str() + kCrLf;
    for (const std::string& row : rtest::Picture(rtest::Mark(9, 35, 40, 40, 10, 11)))
      r += "     " + row + kCrLf;
    // No line end follows the last line, which is why a second report in the archive continues on
    // it.
    r += "       Показатели : Е = 18(высокий) , Н = 18(высокий) , Д =  3(выше среднего) "_cp.str();
    return r;
  }

  rtest::TempCwd cwd;
  Protocol survey;         // the survey the report is printed for
  std::string outputName;  // where it goes (CP866, as the prompt takes it)
};

TEST_F(ReportTest, DestinationAndArchiveHoldTheReport) {
  std::string want = Fixture();
  ASSERT_EQ(want.substr(0, want.find(kCrLf)).size(), 71u);
  Print();
  EXPECT_EQ(Slurp("report.txt"), want);
  EXPECT_EQ(Slurp("zr7.dat"), want);
  // Eight line ends come before the map title, one follows it and 23 follow the map rows.
  EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 32);
}

// Each reading of the clock is a second later than the one before.
class TickingBackend : public test::ScriptedBackend {
 public:
  // Hands out the current value and only then moves on, so the first reading is the unchanged
  // start time.
  plat::DateTime Now() override {
    plat::DateTime t = clock;
    ++clock.second;
    return t;
  }
};

TEST_F(ReportTest, EachCopyCarriesTheTimeItWasWritten) {
  TickingBackend ticking;
  plat::SetBackend(&ticking);
  Print();
  // The ticking clock is local to this test, so the machine is reset before it goes out of scope.
  // The files stay on disk and can still be read.
  test::FreshMachine();
  // Each copy reads the clock once as it is written: the destination first, then the archive.
  EXPECT_EQ(Slurp("report.txt"), Fixture(" 9: 7: 3"));
  EXPECT_EQ(Slurp("zr7.dat"), Fixture(" 9: 7: 4"));
}

TEST_F(ReportTest, BirthYearHasTwoDigits) {
  // The first number is the offset from 1900: 5 is stored as 1905 and printed with all four
  // digits, and 0 must give 1900 rather than a blank or a single zero.
  const std::pair<int, const char*> years[] = {
      {5, "1905"}, {65, "1965"}, {0, "1900"}, {99, "1999"}};
  for (const auto& [stored, shown] : years) {
    survey.BirthYear = 1900 + stored;
    plat::TextFile f;
    ASSERT_EQ(plat::TextRewrite(f, "r.txt"), 0);
    WriteReport(f, survey);
    plat::TextClose(f);
    std::string line5 = Slurp("r.txt");
    // Cutting after four line ends drops the date, the empty line, the name and the workplace,
    // which leaves the birth year in front.
    for (int i = 0; i < 4; ++i) line5 = line5.substr(line5.find(kCrLf) + 2);
    line5 = line5.substr(0, line5.find(kCrLf));
    EXPECT_EQ(line5, "        Год рождения : "_cp.str() + shown);
  }
}

TEST_F(ReportTest, EmptyFieldsKeepTheirSeparatingSpaces) {
  survey.Surname = survey.FirstName = survey.Patronymic = survey.Workplace = "";
  Print();
  std::string r = Slurp("report.txt");
  std::size_t line3 = r.find(kCrLf + kCrLf) + 4;
  // Eight blanks of indent and the two separators between three empty names make ten.
  std::string want = "          " + kCrLf + "        Место работы, учебы :"_cp.str() + kCrLf;
  EXPECT_EQ(r.substr(line3, want.size()), want);
}

TEST_F(ReportTest, ArchiveAppendedTwiceContinuesOnTheLastLine) {
  Print();
  std::string first = Slurp("zr7.dat");
  survey.Scores = {6, 4, 9};
  survey.Surname = "Петрова";
  Print();
  std::string second = Slurp("report.txt");
  // The reports must differ, or the sum below could not tell their order.
  ASSERT_NE(first, second);
  EXPECT_EQ(Slurp("zr7.dat"), first + second);
  // Nothing between the reports: the second date line follows the first report's last word.
  std::string joint = "(выше среднего)     "_cp.str() + " 5 ";
  EXPECT_NE(Slurp("zr7.dat").find(joint), std::string::npos);
}

TEST_F(ReportTest, AppendingStartsAtTheEndOfFileMark) {
  struct Case {
    std::string before, kept;
  };
  // The mark is at offset 3 of 204 bytes, too far from the end for the search that appending
  // makes.
  const std::string far = "old\x1A" + std::string(200, 'x');
  const Case cases[] = {
      {"old report\x1A", "old report"},  // mark in the last block: overwritten
      {"old\x1A\x1A\x1A", "old"},        // at the first mark of that block
      {far, far},                        // a mark before the last block stays
      {"no mark", "no mark"},
  };
  for (const Case& c : cases) {
    // Put replaces the archive, so a case does not build on the report appended by the one before.
    Put("zr7.dat", c.before);
    Print();
    EXPECT_EQ(Slurp("zr7.dat"), c.kept + Fixture()) << c.before.substr(0, 12);
  }
}

TEST_F(ReportTest, ExistingDestinationIsReplaced) {
  // Longer than the report of about 2000 bytes, so a destination that was not cut to length would
  // show leftover letters.
  Put("report.txt", std::string(5000, 'z'));
  Print();
  EXPECT_EQ(Slurp("report.txt"), Fixture());
}

TEST_F(ReportTest, PrinterNameInAnyCaseGoesToThePrinter) {
  for (const char* name : {"prn", "PRN", "Prn"}) {
    // A fresh machine empties the printed text and the job count, which would otherwise add up
    // over the three names.
    test::FreshMachine();
    outputName = name;
    Print();
    EXPECT_EQ(test::Script().printed, Fixture()) << name;
    EXPECT_EQ(test::Script().printerJobs, 1);
    EXPECT_FALSE(Exists(name));
  }
}

TEST_F(ReportTest, ArchiveIsFoundIgnoringCase) {
  mkdir("out", 0777);
  Put("out/ZR7.DAT", "earlier");
  survey.OutputDir = "out/";
  Print();
  EXPECT_EQ(Slurp("out/ZR7.DAT"), "earlier" + Fixture());
  EXPECT_FALSE(Exists("out/zr7.dat"));
  EXPECT_FALSE(Exists("zr7.dat"));
  EXPECT_EQ(Slurp("report.txt"), Fixture()) << "the destination is relative to the current folder";
}

TEST_F(ReportTest, OutputDirIsAPlainPrefix) {
  // No slash is put between the prefix and the archive name: "pre" gives prezr7.dat in the current
  // folder, so a folder has to be given with its closing slash.
  survey.OutputDir = "pre";
  Print();
  EXPECT_EQ(Slurp("prezr7.dat"), Fixture());
}

TEST_F(ReportTest, AMissingOutputDirIsAnArchiveFailure) {
  survey.OutputDir = cwd.dir() + "nowhere/";
  const PrintOutcome out = Print();
  EXPECT_EQ(out.Failed, PrintOutcome::Step::Archive);
  EXPECT_EQ(out.Error, plat::kFileNotFound);
  EXPECT_EQ(out.File, cwd.dir() + "nowhere/zr7.dat");
  EXPECT_FALSE(Exists("nowhere"));
  // Only the destination, written before the archive was tried, is there.
  EXPECT_EQ(rtest::Entries("."), std::vector<std::string>{"report.txt"});
}

// Each case fails one file operation on one path and expects the outcome to name the step, the
// file and the error. The archive is compared byte for byte, whichever step failed.
TEST_F(ReportTest, FailuresAreReturnedAndLeaveTheArchiveAsItWas) {
  using Step = PrintOutcome::Step;
  struct Case {
    const char* what;
    plat::FileOp op;
    std::string path;
    Step failed;
  };
  const Case cases[] = {
      {"destination cannot be created", plat::FileOp::Open, "report.txt", Step::Destination},
      {"destination write fails", plat::FileOp::Write, "report.txt", Step::Destination},
      {"destination close fails", plat::FileOp::Close, "report.txt", Step::Destination},
      {"archive cannot be opened", plat::FileOp::Open, "zr7.dat", Step::Archive},
      {"archive is locked", plat::FileOp::Lock, "zr7.dat", Step::Archive},
      {"archive write fails", plat::FileOp::Write, "zr7.dat", Step::Archive},
      {"archive sync fails", plat::FileOp::Sync, "zr7.dat", Step::Archive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Renewed for each case, because the successful print at the end of the loop adds a report to
    // it.
    Put("zr7.dat", "kept\x1A");
    // A non-zero result makes the operation fail with that errno, and zero lets it go ahead.
    // EACCES must come back as kAccessDenied.
    plat::SetFileFaultHook([&](plat::FileOp op, const std::string& path) {
      return op == c.op && path == c.path ? EACCES : 0;
    });
    const PrintOutcome out = Print();
    plat::SetFileFaultHook(nullptr);
    EXPECT_FALSE(out);
    EXPECT_EQ(out.Failed, c.failed);
    EXPECT_EQ(out.File, c.path);
    EXPECT_EQ(out.Error, plat::kAccessDenied);
    // Appending starts on top of the end mark, so a failed archive step has to bring the mark back
    // as well as drop the partial report.
    EXPECT_EQ(Slurp("zr7.dat"), "kept\x1A") << "nothing added, nothing lost";
    // The next print goes through.
    ASSERT_TRUE(Print());
    // The successful print overwrites the mark, so "kept" is followed directly by the report.
    EXPECT_EQ(Slurp("zr7.dat"), "kept" + Fixture());
  }
}

TEST_F(ReportTest, APrinterFailureIsReturnedBeforeTheArchive) {
  outputName = "PRN";
  // One fault is set at a time and cleared after its print, so the write case is not stopped by
  // the open error.
  for (int* error : {&test::Script().printerOpenError, &test::Script().printerWriteError}) {
    *error = plat::kDeviceFault;
    const PrintOutcome out = Print();
    *error = 0;
    EXPECT_EQ(out.Failed, PrintOutcome::Step::Destination);
    EXPECT_EQ(out.File, "PRN");
    EXPECT_NE(out.Error, 0);
    EXPECT_FALSE(Exists("zr7.dat")) << "the archive comes after the printed copy";
  }
}

TEST_F(ReportTest, TheStationsOwnFilesAreNeverAReport) {
  survey.OutputDir = cwd.dir() + "out/";
  ASSERT_EQ(::mkdir("out", 0755), 0);
  Put("out/Zr7.dbf", "register");
  Put("out/zr7.dat", "archive\x1A");
  Put("zr7.int", "guidance");
  ASSERT_EQ(::symlink("out/zr7.dat", "link.txt"), 0);
  // The names reach the files in different ways: directly, through "..", through a symbolic link,
  // and in the current folder instead of the output folder. A comparison of the spelling alone
  // would miss the middle two.
  for (const char* name : {"out/Zr7.dbf", "./out/../out/zr7.dat", "link.txt", "zr7.int"}) {
    SCOPED_TRACE(name);
    outputName = name;
    const PrintOutcome out = Print();
    EXPECT_EQ(out.Failed, PrintOutcome::Step::Destination);
    EXPECT_EQ(out.Error, plat::kOwnFile);
    EXPECT_EQ(Slurp("out/Zr7.dbf"), "register");
    // The end mark is still there, so the refusal came before anything was appended to the
    // archive.
    EXPECT_EQ(Slurp("out/zr7.dat"), "archive\x1A");
    EXPECT_EQ(Slurp("zr7.int"), "guidance");
  }
}

TEST_F(ReportTest, ACyrillicNameIsCreatedInTheLocalesEncoding) {
  outputName = "отчёт.txt"_cp;
  ASSERT_TRUE(Print());
  EXPECT_TRUE(Exists("отчёт.txt")) << "named in UTF-8, not in CP866 bytes";
  EXPECT_FALSE(Exists("отчёт.txt"_cp.str()));
}

}  // namespace
