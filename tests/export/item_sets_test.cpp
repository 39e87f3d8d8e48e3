// Surveys that answered different item sets (different texts, whatever their names) are not
// scored in one table unless asked for, and every row says which set it answered; registers
// alone say nothing of it.
#include <gtest/gtest.h>

#include <filesystem>

#include "protocol/uuid.hpp"
#include "store/protocol_db.hpp"
#include "survey/item_set.hpp"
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
  p.ItemSetName = LabItemSet().Name;
  p.ItemSetSha256 = LabItemSet().Sha256;
  p.ItemSetTexts = LabItemSet().Texts;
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

  const std::string sha = LabItemSet().Sha256;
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
       "2 different item sets (lab-2027 " + sha.substr(0, 12) +
           ", zr7-ru-0); export each set apart, or give "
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

// The item columns' labels in SPSS and the codebook carry the texts of the set the surveys
// showed, read from the protocol database; where it does not hold them, or the table mixes
// sets, they say so.
TEST_F(ExportTest, ItemLabelsAndTheCodebookTakeTheTextsOfTheSetShown) {
  const std::string old = Dir("old"), lab = Dir("lab"), bare = Dir("bare"), torn = Dir("torn");
  MakeDb(old + "zr7.db", {MakeSurvey(SurveyId(1))});
  ASSERT_TRUE(ProtocolDb(lab).Store(WithLabSet()).Ok());
  // A set known by name and hash only: the station stores no texts it was not given.
  Protocol named = WithLabSet();
  named.ItemSetName = "lab-2028";
  named.ItemSetSha256 = std::string(64, 'c');
  named.ItemSetTexts.clear();
  ASSERT_TRUE(ProtocolDb(bare).Store(named).Ok());
  // Texts that do not hash to the hash stored with them are not shown as the set's (the
  // surveys stand: only the labels lose the wording).
  Protocol damaged = named;
  damaged.ItemSetName = "lab-2029";
  damaged.ItemSetTexts = LabItemSet().Texts;
  ASSERT_TRUE(ProtocolDb(torn).Store(damaged).Ok());

  const std::string builtin2 = ItemText(2), lab1 = "Лабораторный вопрос один?",
                    lab5 = "Лабораторный вопрос пять, в две строки?";
  const std::string mixed = "тексты различаются по наборам, см. кодовую книгу";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string a1, a2, a5;             // the labels PSPP shows
    std::vector<std::string> codebook;  // lines the codebook holds
    std::string said;
  };
  const Case cases[] = {
      {{lab},
       0,
       lab1,
       builtin2,
       lab5,
       {"## Items of the set lab-2027", "| 1 | " + lab1 + " | E | Да | no |",
        "| 5 | " + lab5 + " |"},
       ""},
      {{lab, "--keyed"},
       0,
       "Ключ E: " + lab1,
       "Ключ N: " + builtin2,
       "Ключ E: " + lab5,
       {"## Items of the set lab-2027"},
       ""},
      {{old, lab, "--mixed-item-sets"},
       0,
       "Вопрос 1: " + mixed,
       "Вопрос 2: " + mixed,
       "Вопрос 5: " + mixed,
       {"## Items of the set lab-2027 (" + LabItemSet().Sha256.substr(0, 12) + ")",
        "## Items of the set zr7-ru-0", "| 1 | " + lab1 + " |", "| 2 | " + builtin2 + " |"},
       ""},
      {{bare},
       0,
       "Вопрос 1: текст набора lab-2028 cccccccccccc в этом источнике не хранится",
       "Вопрос 2: текст набора lab-2028 cccccccccccc в этом источнике не хранится",
       "Вопрос 5: текст набора lab-2028 cccccccccccc в этом источнике не хранится",
       {"## Items of the set lab-2028", "| 1 | not available in this source | E | Да | no |"},
       ""},
      {{torn},
       0,
       "Вопрос 1: текст набора lab-2029 cccccccccccc в этом источнике не хранится",
       "",
       "",
       {"| 1 | not available in this source |"},
       "the texts of item set lab-2029 are not used: texts that do not match their hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--no-progress", "-o", Path("out.sav"), "--codebook", Path("cb.md")});
    Ran r = Export(args);
    ASSERT_EQ(r.Status, c.status) << r.Err;
    EXPECT_NE(r.Err.find(c.said), std::string::npos) << r.Err;
    std::string var = c.args.size() > 1 && c.args[1] == "--keyed" ? "k" : "a";
    Ran dict = PsppLabels(Path("out.sav"), var + "1 " + var + "2 " + var + "5");
    EXPECT_NE(dict.Out.find(var + "1=" + c.a1 + "\n"), std::string::npos) << dict.Out;
    if (!c.a2.empty()) {
      EXPECT_NE(dict.Out.find(var + "2=" + c.a2 + "\n"), std::string::npos) << dict.Out;
      EXPECT_NE(dict.Out.find(var + "5=" + c.a5 + "\n"), std::string::npos) << dict.Out;
    }
    std::string cb = ReadFile(Path("cb.md"));
    for (const std::string& line : c.codebook) EXPECT_NE(cb.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace exptest
