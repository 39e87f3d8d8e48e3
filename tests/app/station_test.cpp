// Whole-program runs: the driver from start-up with key scripts.
#include "tests/support/station.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "app/driver.hpp"
#include "platform/cp866.hpp"
#include "platform/errors.hpp"
#include "survey/scoring.hpp"
#include "survey/state/state.hpp"
#include "tests/support/machine.hpp"

namespace {

using test::ChooseItem;
using test::ReadFile;
using test::ScriptSurvey;

// Answers that all follow the key or all go against it. Keys are 1 or 2, so 3 - k is the other
// answer: key 2 gives 1. Following the key scores 24, 24 and 9; going against it scores 0 on each
// scale.
std::array<int, 57> Keyed(bool withKey) {
  std::array<int, 57> a{};
  for (int i = 1; i <= 57; ++i) {
    int k = ScoringKey[i].keyed;
    a[i - 1] = withKey ? k : 3 - k;
  }
  return a;
}

// A station of its own; after receives the survey state it ended with.
int RunZr7(std::vector<const char*> args, std::string* report = nullptr,
           SurveyState* after = nullptr) {
  // The station takes its arguments as main does, with the program name first. args is a copy, so
  // the caller's list stays unchanged.
  args.insert(args.begin(), "zr7");
  std::string r;
  ::Station station;
  int code = station.Run(static_cast<int>(args.size()), args.data(), r);
  if (report) *report = r;
  if (after) *after = station.State();
  return code;
}

// Counts the operator signal, the tone {400, 200} directly followed by {200, 300}. The test i + 1
// < size also handles an empty list, where size - 1 would wrap around.
int OperatorBeeps() {
  int n = 0;
  auto t = test::Script().Tones();
  for (std::size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == test::ToneRec{400, 200} && t[i + 1] == test::ToneRec{200, 300}) ++n;
  return n;
}

// Reads four bytes in the host's own order, which suits the register's little-endian count on a
// little-endian machine. at + 4 must lie within s, so callers assert the file size first.
uint32_t Le32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Field bytes of record n (1-based) of a register with the station's layout.
std::string Field(const std::string& dbf, int record, int offset, int length) {
  // The header takes 321 bytes and each record 78, led by a one-byte deletion flag that the + 1
  // skips. The scores of record 2, at offset 71, start at 321 + 78 + 1 + 71 = 471.
  return dbf.substr(321 + (record - 1) * 78 + 1 + offset, length);
}

class Station : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshMachine(); }
  test::TempCwd cwd;
};

TEST_F(Station, FullSurveyAllYesReachesTheRegisterAndTheScreen) {
  auto& s = test::Script();
  ChooseItem(s, 1);
  ScriptSurvey(s, {"Ivanov", "Petr", "", "v", "", "1960"}, test::AllAnswers(1));
  ChooseItem(s, 2);
  test::ScriptShowResults(s);
  ChooseItem(s, 5);
  SurveyState after;
  EXPECT_EQ(RunZr7({}, nullptr, &after), 0);
  EXPECT_EQ(s.Pending(), 0u);
  // Yes is the keyed answer for 15 of the 24 E items, all 24 N items and 3 of the 9 L items.
  EXPECT_EQ(after.Scores.E, 15);
  EXPECT_EQ(after.Scores.N, 24);
  EXPECT_EQ(after.Scores.L, 3);
  std::string dbf = ReadFile(cwd.path() + "Zr7.dbf");
  // 321 header bytes, one 78-byte record and the closing 1Ah make 400. ASSERT stops the test on a
  // short file, which the reads below would overrun.
  ASSERT_EQ(dbf.size(), 400u);
  EXPECT_EQ(Le32(dbf, 4), 1u);
  EXPECT_EQ(dbf[399], '\x1A');
  EXPECT_EQ(Field(dbf, 1, 0, 16), "ШМФТЩМ          "_cp.str()) << "Latin keys typed as Cyrillic";
  EXPECT_EQ(Field(dbf, 1, 16, 16), "ЗУЕК            "_cp.str());
  EXPECT_EQ(Field(dbf, 1, 64, 1), "М"_cp.str());
  EXPECT_EQ(Field(dbf, 1, 65, 6), "  1960");
  // Each score takes two right-aligned places, so 15, 24 and 3 join without separators.
  EXPECT_EQ(Field(dbf, 1, 71, 6), "1524 3");

  // A dBase reader nobody here wrote sees the same register.
  int status = 0;
  std::string out = test::RunCommand(
      "/usr/bin/python3 -c \"import dbfread,sys\n"
      "t=dbfread.DBF(sys.argv[1],encoding='cp866')\n"
      "print(' '.join('%s:%s:%d' % (f.name,f.type,f.length) for f in t.fields))\n"
      "for r in t: print('|'.join(str(v) for v in r.values()))\" Zr7.dbf",
      status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "NAME:C:16 FAM:C:16 OTS:C:16 WORK:C:16 SEX:C:1 YEAR:N:6 ENTRO:N:2 NEYRO:N:2 DOSTO:N:2\n"
            "ШМФТЩМ|ЗУЕК|||М|1960|15|24|3\n");
}

TEST_F(Station, InputThatEndsForGoodEndsTheRunWithItsReason) {
  // The script ends in the middle of the form: the run ends, not the caller's process.
  auto& s = test::Script();
  ChooseItem(s, 1);
  s.Keys("Ivanov");
  std::string report;
  // No key is left for the rest of the form; the exit code and the report must both tell that the
  // input ended.
  EXPECT_EQ(RunZr7({}, &report), kNoInputExit);
  EXPECT_EQ(report, "zr7: the input ended: " + std::string(test::ScriptExhausted().what()));
  EXPECT_EQ(s.Pending(), 0u);
  EXPECT_EQ(test::ReadFile(cwd.path() + "Zr7.dbf"), "") << "no survey was stored";
}

TEST_F(Station, SurveysAgainstTheKeyAndTwoRecords) {
  auto& s = test::Script();
  ChooseItem(s, 1);
  ScriptSurvey(s, {}, Keyed(false));
  // A new survey is refused while results are pending, so the first one's results are shown before
  // the second starts.
  ChooseItem(s, 2);
  test::ScriptShowResults(s);
  ChooseItem(s, 1);
  ScriptSurvey(s, {}, Keyed(true));
  ChooseItem(s, 2);
  test::ScriptShowResults(s);
  ChooseItem(s, 5);
  EXPECT_EQ(RunZr7({}), 0);
  std::string dbf = ReadFile(cwd.path() + "Zr7.dbf");
  ASSERT_EQ(dbf.size(), 478u);
  EXPECT_EQ(Le32(dbf, 4), 2u);
  EXPECT_EQ(dbf[477], '\x1A');
  EXPECT_EQ(Field(dbf, 1, 71, 6), " 0 0 0");
  EXPECT_EQ(Field(dbf, 2, 71, 6), "2424 9");
  EXPECT_EQ(Field(dbf, 1, 64, 1), "Ж"_cp.str()) << "an empty sex answer";
  EXPECT_EQ(Field(dbf, 1, 65, 6), "  1991");
}

TEST_F(Station, GatesRefuseAndUnlock) {
  auto& s = test::Script();
  test::WriteFile("zr7.int", "page#");
  ChooseItem(s, 2);  // refused: no survey
  s.Enter();
  ChooseItem(s, 3);  // refused
  s.Enter();
  ChooseItem(s, 4);  // allowed
  s.Enter();
  ChooseItem(s, 1);
  ScriptSurvey(s, {}, test::AllAnswers(2));
  ChooseItem(s, 1);  // refused: results pending
  s.Enter();
  s.Esc();  // end of work refused
  s.Enter();
  ChooseItem(s, 4);  // allowed while pending
  s.Enter();
  ChooseItem(s, 3);  // print unlocks even left at once
  s.Enter();         // empty name: the printer
  ChooseItem(s, 5);
  SurveyState after;
  EXPECT_EQ(RunZr7({}, nullptr, &after), 0);
  // Four refusals sound: items 2 and 3 before a survey, then item 1 and Esc while results are
  // pending. Item 4 is silent both times.
  EXPECT_EQ(OperatorBeeps(), 4);
  EXPECT_TRUE(after.PrintedMark);
  EXPECT_FALSE(after.ShownMark);
  EXPECT_EQ(after.OutputName, "PRN");
  EXPECT_NE(s.printed.find("КАРТА АЙЗЕНГА"_cp.str()), std::string::npos);
  EXPECT_EQ(s.Pending(), 0u);
}

TEST_F(Station, InterpretationWithoutItsFileShowsTheBoxAndGoesOn) {
  auto& s = test::Script();
  ChooseItem(s, 4);
  s.Enter();  // the box, which names where zr7.int was looked for
  // No survey was taken, so there are no pending results and leaving is not refused.
  ChooseItem(s, 5);
  EXPECT_EQ(RunZr7({}), 0);
  EXPECT_EQ(OperatorBeeps(), 0) << "the missing-file box is silent";
  EXPECT_EQ(s.Pending(), 0u);
}

TEST_F(Station, PrintToAFileThenTheArchiveTwice) {
  auto& s = test::Script();
  ChooseItem(s, 1);
  ScriptSurvey(s, {"Sidorov"}, test::AllAnswers(1));
  // The results stay available after a print, so the same survey can be printed again; each print
  // also adds a copy to the archive.
  for (const char* name : {"rep1.txt", "rep2.txt"}) {
    ChooseItem(s, 3);
    s.Keys(name);
    s.Enter();
  }
  ChooseItem(s, 5);
  SurveyState after;
  EXPECT_EQ(RunZr7({}, nullptr, &after), 0);
  std::string r1 = ReadFile("rep1.txt"), archive = ReadFile("zr7.dat");
  ASSERT_FALSE(r1.empty());
  EXPECT_NE(r1.substr(r1.size() - 2), "\r\n") << "no line end after the indicator line";
  // CP866 takes one byte per character, so the nine characters of the level are the last 9 bytes.
  EXPECT_EQ(r1.substr(r1.size() - 9), "(средний)"_cp.str()) << "L = 3 for a woman";
  EXPECT_EQ(archive.size(), 2 * r1.size());
  std::size_t second = r1.size();
  EXPECT_EQ(archive.substr(second, 4), "    ") << "the second report starts on the last line";
  EXPECT_NE(archive[second - 1], '\n');
  EXPECT_TRUE(after.PrintedMark);
}

TEST_F(Station, AutomaticRunEndsAfterTheTwoResultScreens) {
  auto& s = test::Script();
  // No menu choice is scripted: /AUTO goes straight to the survey and ends the run after the
  // results.
  ScriptSurvey(s, {}, test::AllAnswers(1));
  test::ScriptShowResults(s);
  SurveyState after;
  EXPECT_EQ(RunZr7({"/AUTO"}, nullptr, &after), 0);
  EXPECT_EQ(s.Pending(), 0u);
  EXPECT_TRUE(after.ShownMark);
  EXPECT_TRUE(test::FileExists(cwd.path() + "Zr7.dbf"));
}

TEST_F(Station, OutputFolderPrefixesTheRegisterAndTheArchive) {
  auto& s = test::Script();
  // The folder argument carries its own closing slash because it is put directly before the file
  // name.
  ASSERT_EQ(::mkdir("out", 0755), 0);
  ScriptSurvey(s, {}, test::AllAnswers(1));
  test::ScriptShowResults(s);
  EXPECT_EQ(RunZr7({"out/", "/auto"}), 0);
  EXPECT_TRUE(test::FileExists("out/Zr7.dbf"));
  EXPECT_FALSE(test::FileExists("Zr7.dbf"));
}

TEST_F(Station, HelpScreenEndsAfterTwoAcknowledgements) {
  for (std::vector<const char*> args :
       {std::vector<const char*>{"/?"}, {"/HELP"}, {"res/", "/h"}}) {
    // Each spelling gets a new machine, so keys left over from one pass cannot serve the next.
    auto& s = test::FreshMachine();
    s.Enter();
    s.Enter();
    EXPECT_EQ(RunZr7(args), 0) << args.back();
    EXPECT_EQ(s.Pending(), 0u);
    EXPECT_FALSE(test::FileExists("Zr7.dbf"));
  }
}

TEST_F(Station, AReportThatCannotBeCreatedIsShownAndTheRunGoesOn) {
  auto& s = test::Script();
  ChooseItem(s, 1);
  ScriptSurvey(s, {}, test::AllAnswers(1));
  ChooseItem(s, 3);
  // The folder does not exist, so this print fails and does not count as output. That is why
  // leaving is refused below, and why the archive ends up equal to r.txt alone.
  s.Keys("no/such/dir/r.txt");
  s.Enter();
  s.Enter();  // closes the operator box
  // Leaving is refused: nothing was output yet. A print to a file then goes through.
  ChooseItem(s, 5);
  s.Enter();
  ChooseItem(s, 3);
  s.Keys("r.txt");
  s.Enter();
  ChooseItem(s, 5);
  std::string report;
  EXPECT_EQ(RunZr7({}, &report), 0) << report;
  EXPECT_EQ(s.Pending(), 0u);
  EXPECT_EQ(OperatorBeeps(), 2) << "the failure box, then the results not output";
  EXPECT_NE(ReadFile(cwd.path() + "r.txt").find("КАРТА АЙЗЕНГА"_cp.str()), std::string::npos);
  EXPECT_EQ(ReadFile(cwd.path() + "zr7.dat"), ReadFile(cwd.path() + "r.txt"))
      << "only the print that reached its file is archived";
}

}  // namespace
