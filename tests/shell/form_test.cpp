#include "shell/form.hpp"

#include "tests/shell/shell_fixture.hpp"

namespace shelltest {
namespace {

const std::vector<test::ToneRec> kRefused = {{400, 100}, {200, 100}};

class FormTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    plat::SetAttr(0x71);
  }
  // Queues one answer per field: the text typed, then Enter.
  static void Answer(std::string_view typed) {
    test::Script().Keys(typed);
    test::Script().Enter();
  }
  void Run() {
    RespondentForm(Survey.Surname, Survey.FirstName, Survey.Patronymic, Survey.Workplace,
                   Survey.Sex, Survey.BirthYear);
  }
  static void EmptyNames() {
    for (int i = 0; i < 3; ++i) test::Script().Enter();
  }
};

TEST_F(FormTest, EnterEverywhereGivesEmptyTextsFemaleAnd1991) {
  Survey.Surname = "old";
  Survey.Workplace = "old";
  Survey.Sex = kSexMale;
  for (int i = 0; i < 6; ++i) test::Script().Enter();
  Run();
  EXPECT_EQ(Survey.Surname, "");
  EXPECT_EQ(Survey.FirstName, "");
  EXPECT_EQ(Survey.Patronymic, "");
  EXPECT_EQ(Survey.Workplace, "");
  EXPECT_EQ(Survey.Sex, kSexFemale);
  EXPECT_EQ(Survey.BirthYear, 91);
  EXPECT_EQ(plat::CurrentAttr(), 0x71);
  EXPECT_TRUE(EditCyrillic);
  EXPECT_EQ(test::Script().Pending(), 0u);
}

TEST_F(FormTest, PromptsAndFieldsStandWhereTheyBelong) {
  Answer("ivanov");
  Answer("ivan");
  Answer("");
  Answer("v");
  Answer("");
  Answer("1985");
  Run();
  struct Row {
    int y;
    const char* prompt;
  };
  for (Row r : {Row{8, "Введите Вашу фамилию          -->   "},
                Row{10, "Введите Ваше имя              -->   "},
                Row{12, "Введите Ваше отчество         -->   "},
                Row{14, "Введите Ваш пол (М,Ж)         -->   "},
                Row{16, "Место работы                  -->   "},
                Row{18, "Укажите Ваш год рождения      -->    "}}) {
    std::string p = cp866::FromUtf8(r.prompt);
    EXPECT_TRUE(TextAt(5, r.y, p)) << r.y;
    EXPECT_TRUE(AttrRun(r.y, 5, 4 + static_cast<int>(p.size()), 0x1E)) << r.y;
  }
  // Latin keys arrive as the Russian letters of the same keys.
  EXPECT_EQ(Survey.Surname, "ШМФТЩМ"_cp.str());
  EXPECT_EQ(Survey.FirstName, "ШМФТ"_cp.str());
  EXPECT_TRUE(TextAt(41, 8, "ШМФТЩМ"_cp.str() + Spaces(9)));
  EXPECT_TRUE(AttrRun(8, 41, 55, 0x1F));
  EXPECT_TRUE(TextAt(41, 14, "М"_cp));
  EXPECT_TRUE(TextAt(42, 18, "1985"));
  EXPECT_EQ(Survey.Sex, kSexMale);
  EXPECT_EQ(Survey.BirthYear, 85);
}

TEST_F(FormTest, SexAnswers) {
  struct Case {
    std::string typed;
    char sex;
  };
  const Case cases[] = {
      {"v", kSexMale},   {"V", kSexMale},      {"М"_cp, kSexMale}, {"м"_cp, kSexMale},
      {";", kSexFemale}, {"Ж"_cp, kSexFemale}, {"X", kSexFemale},  {" ", kSexFemale},
      {"", kSexFemale},  {"ж"_cp, kSexFemale}, {"m", kSexFemale},  // m is the letter Ь
  };
  for (const Case& c : cases) {
    SetUp();
    EmptyNames();
    Answer(c.typed);
    Answer("");
    Answer("");
    Run();
    EXPECT_EQ(Survey.Sex, c.sex) << cp866::ToUtf8(c.typed);
  }
}

TEST_F(FormTest, SexNormalisationOfTheFirstCharacter) {
  for (int c = 0; c < 256; ++c) {
    const bool male = c == 0x76 || c == 0x56 || c == 0x8C || c == 0xAC || c == 0x6D || c == 0x4D;
    std::string s(1, static_cast<char>(c));
    EXPECT_EQ(NormaliseSex(s + "x"), male ? kSexMale : kSexFemale) << c;
  }
  EXPECT_EQ(NormaliseSex(""), kSexFemale);
}

TEST_F(FormTest, YearOfBirth) {
  struct Case {
    const char* name;
    void (*keys)();
    int16_t stored;
    bool refused;
  };
  const Case cases[] = {
      {"1985", [] { Answer("1985"); }, 85, false},
      {"1900", [] { Answer("1900"); }, 0, false},
      {"1999", [] { Answer("1999"); }, 99, false},
      {"2000 then 1950",
       [] {
         Answer("2000");
         Answer("1950");
       },
       50, true},
      {"1899 then 1950",
       [] {
         Answer("1899");
         Answer("1950");
       },
       50, true},
      {"19a5 then 1950",
       [] {
         Answer("19a5");
         Answer("1950");
       },
       50, true},
      {"Esc", [] { test::Script().Esc(); }, 91, false},
      {"2005 then Esc",
       [] {
         Answer("2005");
         test::Script().Esc();
       },
       91, true},
      {"abc then Esc",
       [] {
         Answer("abc");
         test::Script().Esc();
       },
       91, true},
  };
  for (const Case& c : cases) {
    SetUp();
    for (int i = 0; i < 5; ++i) test::Script().Enter();
    c.keys();
    Run();
    EXPECT_EQ(Survey.BirthYear, c.stored) << c.name;
    EXPECT_EQ(test::Script().Tones(), c.refused ? kRefused : std::vector<test::ToneRec>{})
        << c.name;
    EXPECT_EQ(test::Script().Pending(), 0u) << c.name;
  }
}

TEST_F(FormTest, F1ShowsTheFieldsHelpThenAsksTheFieldAgainFromEmpty) {
  // In the sex field: "v" typed, F1, the help acknowledged, then Enter on the empty field.
  EmptyNames();
  test::Script().Key('v');
  test::Script().F1();
  test::Script().Key('x');  // acknowledges the help
  test::Script().Enter();
  Answer("");
  Answer("");
  Run();
  EXPECT_EQ(Survey.Sex, kSexFemale);
  EXPECT_EQ(test::Script().Pending(), 0u);

  // In the surname: what was typed before F1 is dropped.
  SetUp();
  test::Script().Keys("abc");
  test::Script().F1();
  test::Script().Enter();
  Answer("d");
  for (int i = 0; i < 5; ++i) test::Script().Enter();
  Run();
  EXPECT_EQ(Survey.Surname, "В"_cp.str());

  // In the year: asked again from 1991.
  SetUp();
  for (int i = 0; i < 5; ++i) test::Script().Enter();
  test::Script().Keys("1985");
  test::Script().F1();
  test::Script().Enter();
  test::Script().Enter();
  Run();
  EXPECT_EQ(Survey.BirthYear, 91);
}

TEST_F(FormTest, EachFieldOpensItsOwnHelp) {
  // F1 in a field, the help shown (script runs out while it waits), its first line checked.
  struct Case {
    int field;  // 0..5
    int x2;
    const char* line;
  };
  for (Case c : {Case{0, 67, "     Фамилия респондента может содержать  до"},
                 Case{1, 65, "     Имя респондента может содержать до 15"},
                 Case{2, 67, "     Отчество респондента может содержать до"},
                 Case{3, 65, "     Пол респондента указывается одним"},
                 Case{4, 65, "     Место работы  может  содержать до 15"},
                 Case{5, 65, "     Год рождения - это целое число в "}}) {
    SetUp();
    for (int i = 0; i < c.field; ++i) test::Script().Enter();
    test::Script().F1();
    EXPECT_THROW(Run(), test::ScriptExhausted) << c.field;
    EXPECT_TRUE(TextAt(21, 17, cp866::FromUtf8(c.line))) << c.field;
    EXPECT_EQ(test::Ch(c.x2, 22), 0xBC) << c.field;
  }
}

TEST_F(FormTest, EscMovesOnAndKeepsTheFieldEmpty) {
  test::Script().Keys("abc");
  test::Script().Esc();
  Answer("ivan");
  test::Script().Enter();
  test::Script().Key('v');
  test::Script().Esc();
  Answer("");
  Answer("");
  Run();
  EXPECT_EQ(Survey.Surname, "");
  EXPECT_EQ(Survey.FirstName, "ШМФТ"_cp.str());
  EXPECT_EQ(Survey.Sex, kSexFemale);
}

TEST_F(FormTest, NamesStopAtFifteenAndLoseOuterBlanks) {
  Answer("abcdefghijklmnopq");  // 17 keys: the last two beep
  Answer("  ab  ");
  Answer("");
  Answer("");
  Answer(" 1 2 ");
  Answer("");
  Run();
  EXPECT_EQ(Survey.Surname, "ФИСВУАПРШОЛДЬТЩ"_cp.str());
  EXPECT_EQ(Survey.FirstName, "ФИ"_cp.str());
  EXPECT_EQ(Survey.Workplace, "1 2");
  EXPECT_EQ(test::Script().Tones(), (std::vector<test::ToneRec>{{1000, 100}, {1000, 100}}));
}

// Control codes would end up in the register and the archive (^Z is the archive's end mark).
TEST_F(FormTest, ControlCodesAfterCtrlPReachNoField) {
  test::Script().Keys("iv");
  for (uint8_t c : {0x1A, 0x0D, 0x0A, 0x1B, 0x00}) {
    test::Script().Key(0x10);
    test::Script().Key(c);
  }
  Answer("an");
  EmptyNames();
  test::Script().Key(0x10);
  test::Script().Key(0x0D);
  Answer("");
  test::Script().Enter();
  Run();
  EXPECT_EQ(Survey.Surname, "ШМФТ"_cp.str());
  EXPECT_EQ(Survey.FirstName, "");
  EXPECT_EQ(Survey.Workplace, "");
  EXPECT_EQ(Survey.BirthYear, 91);
  EXPECT_EQ(test::Script().Tones(), std::vector<test::ToneRec>(6, {1000, 100}));
  EXPECT_EQ(test::Script().Pending(), 0u);
}

TEST_F(FormTest, APastedNameFillsTheFieldAndItsEnterMovesOn) {
  test::Script().Burst(std::string(40, 'n') + "\r");
  for (int i = 0; i < 5; ++i) test::Script().Enter();
  Run();
  EXPECT_EQ(Survey.Surname, std::string(15, '\x92'));  // Т
  EXPECT_EQ(Survey.BirthYear, 91);
  EXPECT_EQ(test::Script().Tones(), (std::vector<test::ToneRec>{{1000, 100}}));
  EXPECT_EQ(test::Script().Pending(), 0u);
}

}  // namespace
}  // namespace shelltest
