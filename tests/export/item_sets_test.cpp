// Surveys that answered different item sets (different texts, whatever their names) are not
// scored in one table unless asked for, and every row says which set it answered; registers
// alone say nothing of it.
#include <gtest/gtest.h>

#include <filesystem>

#include "protocol/uuid.hpp"
#include "store/protocol_db.hpp"
#include "tests/export/export_fixture.hpp"

namespace exptest {
namespace {

// A survey the station of today stored with an institution's own set.
Protocol WithLabSet() {
  Protocol p;
  p.Id = FormatUuidV7(1766400000000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  p.StartedUtcMs = 1766400000000;
  p.EndedUtcMs = p.StartedUtcMs + 171000;
  p.DurationMs = 171000;
  p.Host = "st9";
  p.Surname = "Лабова";
  p.Sex = "Ж";
  p.BirthYear = 1990;
  for (int n = 1; n <= kProtocolItems; ++n) p.Items[n] = {static_cast<uint8_t>(1 + n % 2), 3000, 0};
  p.Scores = {12, 12, 4};
  p.RegisterStatus = "stored";
  p.ItemSetName = "lab-2027";
  p.ItemSetSha256 = std::string(64, 'c');
  p.ItemSetTexts = "          Вопрос?\n";
  return p;
}

TEST_F(ExportTest, DifferentItemSetsAreKeptApartUnlessAskedFor) {
  const std::string old = Dir("old"), lab = Dir("lab"), reg = Dir("reg"), renamed = Dir("renamed");
  Person before;
  before.Surname = "Староверов";
  MakeDb(old + "zr7.db", {MakeSurvey(SurveyId(1), before)});
  ASSERT_TRUE(ProtocolDb(lab).Store(WithLabSet()).Ok());
  // The same texts installed under another name at another station.
  Protocol same = WithLabSet();
  same.Id = FormatUuidV7(1766400000000, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  same.Surname = "Переименова";
  same.ItemSetName = "lab-copy";
  ASSERT_TRUE(ProtocolDb(renamed).Store(same).Ok());
  Person alone;
  alone.Surname = "Реестров";
  MakeRegister(reg, {{alone}});

  const std::string sha(64, 'c');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string rows;  // surname, item_set and its hash as Python's csv reads them
    std::string said;  // in standard error
  };
  const Case cases[] = {
      {{old}, 0, "Староверов zr7-ru-0 -\n", ""},
      {{lab}, 0, "Лабова lab-2027 " + sha + "\n", ""},
      {{lab, reg}, 0, "Лабова lab-2027 " + sha + "\nРеестров - -\n", ""},
      {{old, lab},
       2,
       "",
       "2 different item sets (lab-2027 cccccccccccc, zr7-ru-0); export each set apart, or give "
       "--mixed-item-sets"},
      {{lab, renamed}, 0, "Лабова lab-2027 " + sha + "\nПереименова lab-copy " + sha + "\n", ""},
      {{old, lab, "--mixed-item-sets"},
       0,
       "Староверов zr7-ru-0 -\nЛабова lab-2027 " + sha + "\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    std::filesystem::remove(Path("out.csv"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--csv-plain", "--no-progress", "-o", Path("out.csv")});
    Ran r = Export(args);
    EXPECT_EQ(r.Status, c.status) << r.Err;
    EXPECT_NE(r.Err.find(c.said), std::string::npos) << r.Err;
    if (c.status != 0) {
      EXPECT_FALSE(std::filesystem::exists(Path("out.csv"))) << "nothing is written";
      continue;
    }
    Ran list = Python(
        "import sys, csv\n"
        "for row in csv.DictReader(open(sys.argv[1], encoding='utf-8', newline='')):\n"
        "    print(row['surname'], row['item_set'] or '-', row['item_set_sha256'] or '-')\n",
        {Path("out.csv")});
    EXPECT_EQ(list.Out, c.rows);
  }
}

}  // namespace
}  // namespace exptest
