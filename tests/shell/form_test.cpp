#include "shell/form.hpp"

#include "platform/keys.hpp"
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
    RespondentForm(survey.Surname, survey.FirstName, survey.Patronymic, survey.Workplace,
                   survey.Sex, survey.BirthYear);
  }
  static void EmptyNames() {
    for (int i = 0; i < 3; ++i) test::Script().Enter();
  }
};

TEST_F(FormTest, EmptySexAndYearAreRefusedWithAToneAndALineUntilGiven) {
  survey.Surname = "old";
  survey.Workplace = "old";
  survey.Sex = kSexMale;
  test::Script().clock.year = 2026;
  EmptyNames();
  test::Script().Enter();  // sex: refused
  Answer(";");
  test::Script().Enter();  // workplace
  test::Script().Enter();  // year: refused
  // The refusal stays said until the field is left: the script runs out with it on screen.
  test::Script().Keys("1985");
  EXPECT_THROW(Run(), test::ScriptExhausted);
  EXPECT_TRUE(TextAt(5, 19, "Год рождения - от 1900 до 2026"_cp));
  EXPECT_TRUE(TextAt(5, 15, Spaces(40)));  // the sex field's line went when it was answered
  EXPECT_EQ(test::Script().Tones(),
            (std::vector<test::ToneRec>{kRefused[0], kRefused[1], kRefused[0], kRefused[1]}));

  SetUp();
  EmptyNames();
  test::Script().Enter();
  EXPECT_THROW(Run(), test::ScriptExhausted);
  EXPECT_TRUE(TextAt(5, 15, "Пол указывается одной буквой: М (мужской) или Ж (женский)"_cp));

  SetUp();
  EmptyNames();
  test::Script().Enter();
  Answer(";");
  test::Script().Enter();
  test::Script().Enter();
  Answer("1985");
  Run();
  EXPECT_EQ(survey.Surname, "");
  EXPECT_EQ(survey.FirstName, "");
  EXPECT_EQ(survey.Patronymic, "");
  EXPECT_EQ(survey.Workplace, "");
  EXPECT_EQ(survey.Sex, kSexFemale);
  EXPECT_EQ(survey.BirthYear, 85);
  EXPECT_TRUE(TextAt(5, 19, Spaces(40)));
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
  EXPECT_EQ(survey.Surname, "ШМФТЩМ"_cp.str());
  EXPECT_EQ(survey.FirstName, "ШМФТ"_cp.str());
  EXPECT_TRUE(TextAt(41, 8, "ШМФТЩМ"_cp.str() + Spaces(9)));
  EXPECT_TRUE(AttrRun(8, 41, 55, 0x1F));
  EXPECT_TRUE(TextAt(41, 14, "М"_cp));
  EXPECT_TRUE(TextAt(42, 18, "1985"));
  EXPECT_EQ(survey.Sex, kSexMale);
  EXPECT_EQ(survey.BirthYear, 85);
}

TEST_F(FormTest, SexAnswers) {
  struct Case {
    std::string typed;
    char sex;  // 0: refused, then ; (Ж) is typed
  };
  const Case cases[] = {
      {"v", kSexMale},
      {"V", kSexMale},
      {"М"_cp, kSexMale},
      {"м"_cp, kSexMale},
      {"m", kSexMale},
      {"M", kSexMale},  // the Latin M key types Ь
      {";", kSexFemale},
      {":", kSexFemale},
      {"Ж"_cp, kSexFemale},
      {"ж"_cp, kSexFemale},
      {"f", kSexFemale},
      {"F", kSexFemale},  // the Latin F key types А
      {"", 0},
      {" ", 0},
      {"X", 0},
      {"Ч"_cp, 0},
      {",", 0},
      {"1", 0},
  };
  for (const Case& c : cases) {
    SetUp();
    EmptyNames();
    Answer(c.typed);
    if (c.sex == 0) Answer(";");
    Answer("");
    Answer("1991");
    Run();
    EXPECT_EQ(survey.Sex, c.sex == 0 ? kSexFemale : c.sex) << cp866::ToUtf8(c.typed);
    EXPECT_EQ(test::Script().Tones(), c.sex == 0 ? kRefused : std::vector<test::ToneRec>{})
        << cp866::ToUtf8(c.typed);
    EXPECT_EQ(test::Script().Pending(), 0u) << cp866::ToUtf8(c.typed);
  }
}

TEST_F(FormTest, SexNormalisationOfTheWholeAnswer) {
  for (int c = 0; c < 256; ++c) {
    const char want = c == 0x8C || c == 0xAC || c == 0x9C   ? kSexMale
                      : c == 0x86 || c == 0xA6 || c == 0x80 ? kSexFemale
                                                            : 0;
    std::string s(1, static_cast<char>(c));
    EXPECT_EQ(NormaliseSex(s), want) << c;
    EXPECT_EQ(NormaliseSex(s + "x"), 0) << c;
  }
  EXPECT_EQ(NormaliseSex(""), 0);
}

TEST_F(FormTest, YearOfBirth) {
  struct Case {
    int clockYear;
    std::vector<std::string> typed;  // each ended with Enter; "\x1b" is Esc
    int16_t stored;
    int refusals;
  };
  const Case cases[] = {
      {2026, {"1985"}, 85, 0},
      {2026, {"1900"}, 0, 0},
      {2026, {"1999"}, 99, 0},
      {2026, {"2000"}, 100, 0},
      {2026, {"2005"}, 105, 0},
      {2026, {"2026"}, 126, 0},
      {2026, {"2027", "1950"}, 50, 1},
      {2026, {"1899", "1950"}, 50, 1},
      {2026, {"19a5", "1950"}, 50, 1},
      {2026, {"", "1950"}, 50, 1},
      {2026, {"$7B2", "1950"}, 50, 1},
      {2026, {"\x1b", "1950"}, 50, 1},          // Esc keeps the field empty: asked again
      {2026, {"2027", "\x1b", "1950"}, 50, 2},  // and a refused text stays refused
      {1991, {"1995", "1991"}, 91, 1},          // the clock's year is the last one
  };
  for (const Case& c : cases) {
    SetUp();
    test::Script().clock.year = c.clockYear;
    EmptyNames();
    Answer(";");
    Answer("");
    std::string name;
    for (const std::string& t : c.typed) {
      name += t + " ";
      if (t == "\x1b") {
        test::Script().Esc();
      } else {
        // Clears what a refused entry left in the field before typing.
        test::Script().Key(plat::keys::kCtrlY);
        Answer(t);
      }
    }
    Run();
    EXPECT_EQ(survey.BirthYear, c.stored) << name;
    std::vector<test::ToneRec> tones;
    for (int i = 0; i < c.refusals; ++i)
      tones.insert(tones.end(), kRefused.begin(), kRefused.end());
    EXPECT_EQ(test::Script().Tones(), tones) << name;
    EXPECT_EQ(test::Script().Pending(), 0u) << name;
  }
}

TEST_F(FormTest, UpAndShiftTabGoBackKeepingTheText) {
  Answer("ivamov");
  test::Script().Keys("ivan");
  test::Script().Up();  // back to the surname, the first name kept
  test::Script().ExtKey(plat::keys::kEnd);
  for (int i = 0; i < 3; ++i) test::Script().Key(plat::keys::kBackspace);
  Answer("nov");
  test::Script().Enter();  // the first name as it was
  test::Script().Enter();
  Answer(";");
  test::Script().ExtKey(plat::keys::kShiftTab);  // from the workplace to the sex
  test::Script().Up();                           // and on to the patronymic
  test::Script().Up();
  test::Script().Up();
  test::Script().Up();  // on the surname Up stays there
  Answer("");
  Answer("");
  Answer("");
  test::Script().Enter();  // the sex as it was: Ж
  Answer("");
  test::Script().Keys("1985");
  test::Script().Up();
  test::Script().Enter();
  test::Script().Enter();  // the year as it was
  Run();
  EXPECT_EQ(survey.Surname, "ШМФТЩМ"_cp.str());
  EXPECT_EQ(survey.FirstName, "ШМФТ"_cp.str());
  EXPECT_EQ(survey.Sex, kSexFemale);
  EXPECT_EQ(survey.BirthYear, 85);
  EXPECT_TRUE(TextAt(41, 10, "ШМФТ"_cp.str() + Spaces(11)));
  EXPECT_EQ(test::Script().Tones(), std::vector<test::ToneRec>{});
  EXPECT_EQ(test::Script().Pending(), 0u);
}

TEST_F(FormTest, F1ShowsTheFieldsHelpThenAsksTheFieldAgainFromEmpty) {
  // In the sex field: "v" typed, F1, the help acknowledged, then Enter on the empty field.
  EmptyNames();
  test::Script().Key('v');
  test::Script().F1();
  test::Script().Key('x');  // acknowledges the help
  test::Script().Enter();   // the field is empty again: refused
  Answer(";");
  Answer("");
  Answer("1991");
  Run();
  EXPECT_EQ(survey.Sex, kSexFemale);
  EXPECT_EQ(test::Script().Tones(), kRefused);
  EXPECT_EQ(test::Script().Pending(), 0u);

  // In the surname: what was typed before F1 is dropped.
  SetUp();
  test::Script().Keys("abc");
  test::Script().F1();
  test::Script().Enter();
  Answer("d");
  EmptyNames();
  Answer("v");
  Answer("");
  Answer("1991");
  Run();
  EXPECT_EQ(survey.Surname, "В"_cp.str());

  // In the year: asked again from empty, which is refused.
  SetUp();
  EmptyNames();
  Answer("v");
  Answer("");
  test::Script().Keys("1985");
  test::Script().F1();
  test::Script().Enter();
  test::Script().Enter();
  Answer("1970");
  Run();
  EXPECT_EQ(survey.BirthYear, 70);
  EXPECT_EQ(test::Script().Tones(), kRefused);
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
    for (int i = 0; i < c.field; ++i) Answer(i == 3 ? "v" : "");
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
  test::Script().Esc();  // the sex field empty again: refused
  Answer("v");
  Answer("");
  Answer("1991");
  Run();
  EXPECT_EQ(survey.Surname, "");
  EXPECT_EQ(survey.FirstName, "ШМФТ"_cp.str());
  EXPECT_EQ(survey.Sex, kSexMale);
  EXPECT_EQ(test::Script().Tones(), kRefused);
}

TEST_F(FormTest, NamesStopAtFifteenAndLoseOuterBlanks) {
  Answer("abcdefghijklmnopq");  // 17 keys: the last two beep
  Answer("  ab  ");
  Answer("");
  Answer(";");
  Answer(" 1 2 ");
  Answer("1991");
  Run();
  EXPECT_EQ(survey.Surname, "ФИСВУАПРШОЛДЬТЩ"_cp.str());
  EXPECT_EQ(survey.FirstName, "ФИ"_cp.str());
  EXPECT_EQ(survey.Workplace, "1 2");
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
  Answer("");
  Answer("");
  Answer(";");
  test::Script().Key(0x10);
  test::Script().Key(0x0D);
  Answer("");
  Answer("1991");
  Run();
  EXPECT_EQ(survey.Surname, "ШМФТ"_cp.str());
  EXPECT_EQ(survey.FirstName, "");
  EXPECT_EQ(survey.Workplace, "");
  EXPECT_EQ(survey.BirthYear, 91);
  EXPECT_EQ(test::Script().Tones(), std::vector<test::ToneRec>(6, {1000, 100}));
  EXPECT_EQ(test::Script().Pending(), 0u);
}

TEST_F(FormTest, APastedNameFillsTheFieldAndItsEnterMovesOn) {
  test::Script().Burst(std::string(40, 'n') + "\r");
  Answer("");
  Answer("");
  Answer(";");
  Answer("");
  Answer("1991");
  Run();
  EXPECT_EQ(survey.Surname, std::string(15, '\x92'));  // Т
  EXPECT_EQ(survey.BirthYear, 91);
  EXPECT_EQ(test::Script().Tones(), (std::vector<test::ToneRec>{{1000, 100}}));
  EXPECT_EQ(test::Script().Pending(), 0u);
}

}  // namespace
}  // namespace shelltest
