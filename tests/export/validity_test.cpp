// The validity flags, each at its default threshold and at one set by its option.
#include <algorithm>
#include <functional>

#include "tests/export/export_fixture.hpp"
#include "tests/export/readers.hpp"

namespace exptest {
namespace {

class ValidityFlags : public ExportTest {};

// Answers alternate Нет, Да; this puts n Да in a row from item 11, with Нет on both sides.
void RunOfYes(Stored& s, int n) {
  std::fill(s.Answers.begin() + 10, s.Answers.begin() + 10 + n, 1);
  s.Answers[9] = 0;
  s.Answers[10 + n] = 0;
}

struct Pattern {
  const char* Name;
  std::function<void(Stored&)> Make;
  // lie_high too_fast long_run all_same, at the defaults and with the options below.
  const char* Defaults;
  const char* WithOptions;
};

// Options that move every threshold: L 6, median 500 ms, total 30 s, runs of 10.
const std::vector<std::string> kMoved = {"--lie-min",    "6",  "--fast-median", "500",
                                         "--fast-total", "30", "--run-length",  "10"};

TEST_F(ValidityFlags, EachFlagAtItsThreshold) {
  const Pattern cases[] = {
      {"sound", [](Stored&) {}, "0000", "0000"},
      {"L of 5", [](Stored& s) { s.L = 5; }, "1000", "0000"},
      {"L of 6", [](Stored& s) { s.L = 6; }, "1000", "1000"},
      {"median 900 ms", [](Stored& s) { s.Ms.fill(900); }, "0100", "0000"},
      {"median 400 ms despite slow items",
       [](Stored& s) {
         s.Ms.fill(400);
         for (int i = 0; i < 20; ++i) s.Ms[i] = 30000;
       },
       "0100", "0100"},
      {"total 45 s", [](Stored& s) { s.Ms.fill(45000 / 57 + 1); }, "0100", "0000"},
      {"15 Да in a row", [](Stored& s) { RunOfYes(s, 15); }, "0010", "0010"},
      {"14 Да in a row", [](Stored& s) { RunOfYes(s, 14); }, "0000", "0010"},
      {"all Нет", [](Stored& s) { s.Answers.fill(0); }, "0011", "0011"},
      {"all Да", [](Stored& s) { s.Answers.fill(1); }, "0011", "0011"},
  };
  std::vector<Stored> surveys;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Person p;
    p.Surname = "Ф" + std::to_string(i);
    Stored s = MakeSurvey(SurveyId(static_cast<int>(i)), p);
    cases[i].Make(s);
    surveys.push_back(s);
  }
  std::string folder = Dir("st");
  MakeDb(folder + "zr7.db", surveys);
  for (int moved = 0; moved < 2; ++moved) {
    std::vector<std::string> args = {folder, "-o", Path("out.csv")};
    if (moved) args.insert(args.end(), kMoved.begin(), kMoved.end());
    Ran r = Export(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    Expect e;
    e.Rows = static_cast<int>(std::size(cases));
    const char* flags[] = {"lie_high", "too_fast", "long_run", "all_same"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const char* want = moved ? cases[i].WithOptions : cases[i].Defaults;
      e.Cells.push_back({static_cast<int>(i), "surname", "Ф" + std::to_string(i)});
      for (int f = 0; f < 4; ++f)
        e.Cells.push_back({static_cast<int>(i), flags[f], std::string(1, want[f])});
    }
    SCOPED_TRACE(moved ? "moved thresholds" : "defaults");
    ReadBack(kCsvModule, Path("out.csv"), e, {";", "bom"});
  }
}

// The same person is recognised whatever the letter case and Ё, at another station, and only
// the later survey is flagged; a different birth year is someone else.
TEST_F(ValidityFlags, RetestWithinDaysAtAnyStation) {
  Person first{"Петров", "Пётр", "Ильич", "Завод", true, 1970};
  Person same{"ПЕТРОВ", "петр", "ильич ", "Склад", true, 1970};
  Person other = first;
  other.BirthYear = 1971;
  Stored a = MakeSurvey(SurveyId(1), first);
  Stored b = MakeSurvey(SurveyId(2), same);
  b.Started = "2026-03-11T09:00:00.000Z";  // ten days later
  b.Host = "st2";
  Stored c = MakeSurvey(SurveyId(3), other);
  c.Started = "2026-03-05T09:00:00.000Z";
  std::string one = Dir("one"), two = Dir("two");
  MakeDb(one + "zr7.db", {a, c});
  MakeDb(two + "zr7.db", {b});
  struct Case {
    std::vector<std::string> Options;
    std::string Later;
  } cases[] = {{{}, "1"}, {{"--retest-days", "10"}, "1"}, {{"--retest-days", "9"}, "0"}};
  for (const Case& k : cases) {
    std::vector<std::string> args = {two, one, "-o", Path("out.csv")};
    args.insert(args.end(), k.Options.begin(), k.Options.end());
    Ran r = Export(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    Expect e;
    e.Rows = 3;
    e.Cells = {{0, "survey_id", SurveyId(2)}, {0, "retest", k.Later},
               {1, "survey_id", SurveyId(1)}, {1, "retest", "0"},
               {2, "survey_id", SurveyId(3)}, {2, "retest", "0"}};
    ReadBack(kCsvModule, Path("out.csv"), e, {";", "bom"});
  }
}

// Tested again within the same minute (a restart after a false start) is a retest too, and
// the earlier survey of the minute is not.
TEST_F(ValidityFlags, RetestWithinTheSameMinute) {
  Person who{"Сидоров", "Иван", "Петрович", "Завод", true, 1980};
  struct Case {
    std::string First, Second;
  } cases[] = {{"2026-03-01T09:00:05.000Z", "2026-03-01T09:00:40.000Z"},
               {"2026-03-01T09:00:59.000Z", "2026-03-01T09:01:10.000Z"},
               {"2026-03-01T09:00:05.100Z", "2026-03-01T09:00:05.900Z"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Second);
    Stored a = MakeSurvey(SurveyId(1), who), b = MakeSurvey(SurveyId(2), who);
    a.Started = k.First;
    b.Started = k.Second;
    std::string folder = Dir("same" + k.Second.substr(14, 2) + k.Second.substr(20, 3));
    MakeDb(folder + "zr7.db", {b, a});
    ASSERT_EQ(Export({folder, "-o", Path("out.csv"), "-q"}).Status, 0);
    Expect e;
    e.Cells = {{0, "survey_id", SurveyId(2)},
               {0, "retest", "1"},
               {1, "survey_id", SurveyId(1)},
               {1, "retest", "0"}};
    ReadBack(kCsvModule, Path("out.csv"), e, {";", "bom"});
  }
}

}  // namespace
}  // namespace exptest
