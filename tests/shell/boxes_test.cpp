#include "shell/boxes.hpp"

#include "tests/shell/shell_fixture.hpp"

namespace shelltest {
namespace {

const std::vector<test::ToneRec> kOperatorBeep = {{400, 200}, {200, 300}};

class BoxTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    test::FillPattern();
    plat::SetAttr(0x71);
    plat::MoveCursor(7, 3);
    before_ = test::Snapshot();
  }
  // The screen, the attribute and the cursor are as the box found them.
  void ExpectRestored() {
    EXPECT_EQ(test::Snapshot(), before_);
    EXPECT_EQ(plat::CurrentAttr(), 0x71);
    EXPECT_EQ(test::CursorCol(), 7);
    EXPECT_EQ(test::CursorRow(), 3);
    EXPECT_EQ(TopWindow, nullptr);
  }
  // The title's text, wherever the frame centres it on row y, in attribute a.
  static ::testing::AssertionResult TitleOnRow(int y, std::string_view title, uint8_t a) {
    auto pos = test::Text(y).find(title);
    if (pos == std::string::npos) return ::testing::AssertionFailure() << "no title on row " << y;
    return AttrRun(y, static_cast<int>(pos) + 1, static_cast<int>(pos + title.size()), a);
  }
  std::string before_;
};

struct BoxCase {
  const char* name;
  void (*open)();
  const char* title;
  uint8_t titleAttr;
  std::string message;
  bool beeps;
};

const BoxCase kBoxes[] = {
    {"NoSurvey", [] { NoSurveyBox(plat::Console); }, " Ошибка оператора ", 0x47,
     "     Не    выполнен   шаг   тестирования    !        "_cp, true},
    {"NotSaved", [] { NotSavedBox(plat::Console); }, " Ошибка оператора ", 0x47,
     "   Результаты тестирования  никуда не записывались !"_cp, true},
    {"FileNotFound", [] { FileNotFoundBox(plat::Console, "zr7.int"); }, " Ошибка выполнения ", 0x4A,
     "      Файл  не  найден  :       zr7.int"_cp, false},
};

TEST_F(BoxTest, BoxGeometryTextAndTones) {
  for (const BoxCase& c : kBoxes) {
    SetUp();
    EXPECT_THROW(c.open(), test::ScriptExhausted) << c.name;  // waiting for its key
    EXPECT_EQ(test::Ch(12, 19), 0xC9) << c.name;
    EXPECT_EQ(test::Ch(67, 21), 0xBC) << c.name;
    EXPECT_EQ(test::At(12, 21), 0x47) << c.name;
    EXPECT_TRUE(TitleOnRow(19, cp866::FromUtf8(c.title), c.titleAttr)) << c.name;
    EXPECT_TRUE(TextAt(13, 20, c.message + Spaces(54 - c.message.size()))) << c.name;
    EXPECT_TRUE(AttrRun(20, 13, 66, 0x4E)) << c.name;
    EXPECT_TRUE(AttrRun(22, 14, 69, 0x07)) << c.name;  // shadow
    EXPECT_TRUE(AttrRun(20, 68, 69, 0x07)) << c.name;
    EXPECT_EQ(test::Script().Tones(), c.beeps ? kOperatorBeep : std::vector<test::ToneRec>{})
        << c.name;
    EXPECT_FALSE(plat::MousePointerShown()) << c.name;
  }
  EXPECT_EQ(kBoxes[2].message.size(), 39u);
}

TEST_F(BoxTest, AnyOtherKeyClosesTheBoxAtOnce) {
  for (const BoxCase& c : kBoxes) {
    for (int k = 0; k < 5; ++k) {
      SetUp();
      switch (k) {
        case 0:
          test::Script().Enter();
          break;
        case 1:
          test::Script().Esc();
          break;
        case 2:
          test::Script().Key('a');
          break;
        case 3:
          test::Script().Up();
          break;
        case 4:
          test::Script().ExtKey(0x3C);
          break;  // F2
      }
      c.open();
      EXPECT_EQ(test::Script().Pending(), 0u) << c.name << " " << k;
      ExpectRestored();
    }
  }
}

TEST_F(BoxTest, AClickDoesNothingInABox) {
  test::Script().MouseAt(30, 19, 1);
  test::Script().Enter();
  NoSurveyBox(plat::Console);
  EXPECT_EQ(test::Script().Pending(), 0u);
  ExpectRestored();
}

TEST_F(BoxTest, F1AndSemicolonOpenTheExplanation) {
  for (const BoxCase& c : kBoxes) {
    for (bool semicolon : {false, true}) {
      SetUp();
      if (semicolon)
        test::Script().Key(';');
      else
        test::Script().F1();
      EXPECT_THROW(c.open(), test::ScriptExhausted) << c.name;  // waiting in the explanation
      EXPECT_EQ(test::Ch(10, 7), 0xC9) << c.name;
      EXPECT_EQ(test::Ch(65, 19), 0xBC) << c.name;
      EXPECT_EQ(test::At(10, 7), 0x2F) << c.name;
      EXPECT_TRUE(TitleOnRow(7, " \"Экспресс\" помощь "_cp, 0x2E)) << c.name;
      EXPECT_TRUE(TextAt(57, 18, "<ENTER>")) << c.name;
      EXPECT_TRUE(AttrRun(18, 11, 64, 0x2E)) << c.name;
      EXPECT_TRUE(TextAt(11, 8, Spaces(54))) << c.name;  // row 1 empty
      // The box underneath keeps its message under a single-line frame.
      EXPECT_EQ(test::Ch(12, 21), 0xC0) << c.name;
      EXPECT_TRUE(TextAt(13, 20, c.message)) << c.name;
    }
  }
}

TEST_F(BoxTest, ExplanationTexts) {
  test::Script().F1();
  EXPECT_THROW(NoSurveyBox(plat::Console), test::ScriptExhausted);
  EXPECT_TRUE(TextAt(11, 9, "    Нельзя вывести результаты, если не было самого "_cp));
  EXPECT_TRUE(TextAt(11, 10, "  тестирования. "_cp));
  EXPECT_TRUE(TextAt(11, 12, "    Укажите  режим  \"Первичный опрос\"."_cp));
  EXPECT_TRUE(AttrRun(12, 11, 31, 0x2E));
  EXPECT_TRUE(AttrRun(12, 32, 46, 0x0F));
  EXPECT_TRUE(AttrRun(12, 47, 64, 0x2E));

  SetUp();
  test::Script().F1();
  EXPECT_THROW(NotSavedBox(plat::Console), test::ScriptExhausted);
  EXPECT_TRUE(TextAt(11, 9, "    Вы только что ответили на все вопросы теста, но"_cp));
  EXPECT_TRUE(TextAt(11, 10, "  результаты тестирования  никуда  не  выводились и "_cp));
  EXPECT_TRUE(TextAt(11, 11, "  при этом режиме будут   потеряны.  Это  запрещено.  "_cp));
  EXPECT_TRUE(TextAt(11, 12, Spaces(54)));
  EXPECT_TRUE(TextAt(11, 13, "      Выведите результаты на экран или печать. "_cp));

  SetUp();
  test::Script().F1();
  EXPECT_THROW(FileNotFoundBox(plat::Console, "zr7.int"), test::ScriptExhausted);
  EXPECT_TRUE(TextAt(11, 9, "    На вашем диске не найден файл zr7.int, "_cp));
  EXPECT_TRUE(AttrRun(9, 11, 44, 0x2E));
  EXPECT_TRUE(AttrRun(9, 45, 51, 0x0F));
  EXPECT_TRUE(AttrRun(9, 52, 53, 0x2E));
  EXPECT_TRUE(TextAt(11, 10, "  в котором записаны рекомендации  по интерпретации"_cp));
  EXPECT_TRUE(TextAt(11, 11, "  полученных  результатов."_cp));
  EXPECT_TRUE(TextAt(11, 12, Spaces(54)));
  EXPECT_TRUE(TextAt(11, 13, "      Посмотрите внимательнее на  соседних  дисках,"_cp));
  EXPECT_TRUE(TextAt(11, 14, "  перепишите  его  в  рабочий  каталог  и запустите"_cp));
  EXPECT_TRUE(TextAt(11, 15, "  снова эту программу."_cp));
  EXPECT_TRUE(TextAt(11, 16, Spaces(54)));
}

TEST_F(BoxTest, AcknowledgingTheExplanationClosesBoth) {
  // By a key, or by the left button.
  for (bool click : {false, true}) {
    SetUp();
    test::Script().F1();
    if (click)
      test::Script().MouseAt(5, 5, 1);
    else
      test::Script().Key('x');
    NotSavedBox(plat::Console);
    EXPECT_EQ(test::Script().Pending(), 0u);
    ExpectRestored();
    EXPECT_EQ(test::Script().Tones(), kOperatorBeep);
  }
}

TEST_F(BoxTest, OneKeyAnswersTheBoxAndTheRestStayWaiting) {
  // Two keys arrive together: the first answers the box, the rest stays for the caller.
  test::Script().Burst("\rq");
  NoSurveyBox(plat::Console);
  ExpectRestored();
  ASSERT_TRUE(plat::KeyWaiting());
  EXPECT_EQ(plat::ReadKeyByte(), 'q');
}

TEST_F(BoxTest, LongFileNameStaysInsideTheBox) {
  const std::string name = "/very/long/path/to/the/interpretation/zr7.int";
  test::Script().F1();
  EXPECT_THROW(FileNotFoundBox(plat::Console, name), test::ScriptExhausted);
  // The message is still on its row, the frame untouched, and the explanation's rows intact.
  EXPECT_TRUE(TextAt(13, 20, "      Файл  не  найден  :       "_cp.str() + name.substr(0, 21)));
  EXPECT_EQ(test::Ch(66, 20), ' ');
  EXPECT_EQ(test::Ch(12, 20), 0xB3);
  EXPECT_TRUE(
      TextAt(11, 9, "    На вашем диске не найден файл "_cp.str() + name.substr(0, 18) + ", "));
  EXPECT_TRUE(TextAt(11, 10, "  в котором записаны рекомендации  по интерпретации"_cp));
}

TEST_F(BoxTest, AFailureBoxShowsTheWholeNameAndTheReason) {
  std::string name;
  for (int i = 0; name.size() < 120; ++i) name += "/folder" + std::to_string(i);
  name += "/zr7.dat";
  const std::string why = "ошибка записи: диск полон, защищён от записи или файл слишком велик"_cp;
  EXPECT_THROW(FailureBox(plat::Console, "Отчёт не добавлен в архив:"_cp, name, why),
               test::ScriptExhausted);
  // Rows inside the frame, from its top: heading, the name in pieces of 52, the reason by words.
  int top = 0;
  for (int y = 1; y <= 25 && !top; ++y)
    if (test::Text(y).find(" Ошибка оператора "_cp.str()) != std::string::npos) top = y;
  ASSERT_GT(top, 0);
  std::string shownName, shownWhy;
  const int nameRows = static_cast<int>((name.size() + 51) / 52);
  EXPECT_TRUE(TextAt(14, top + 1, "Отчёт не добавлен в архив:"_cp));
  for (int r = 0; r < nameRows; ++r) shownName += test::Text(top + 2 + r).substr(13, 52);
  EXPECT_EQ(shownName.substr(0, name.size()), name) << "never cut";
  for (int y = top + 2 + nameRows; y <= 25 && test::Ch(12, y) == 0xBA; ++y)
    shownWhy += test::Text(y).substr(13, 52);
  EXPECT_NE(shownWhy.find("ошибка записи: диск полон,"_cp.str()), std::string::npos) << shownWhy;
  EXPECT_NE(shownWhy.find("велик"_cp.str()), std::string::npos) << shownWhy;
  EXPECT_EQ(test::Script().Tones(), kOperatorBeep);
}

TEST_F(BoxTest, AFailureBoxKeepsTheEndOfANameLongerThanTheScreen) {
  const std::string huge = std::string(600, 'd') + "/Zr7.dbf";
  EXPECT_THROW(FailureBox(plat::Console, "h", huge, "why"), test::ScriptExhausted);
  int nameEnd = 0, reason = 0;
  for (int y = 1; y <= 25; ++y) {
    if (test::Text(y).find("/Zr7.dbf") != std::string::npos) nameEnd = y;
    if (test::Text(y).find("why") != std::string::npos) reason = y;
  }
  EXPECT_GT(nameEnd, 0);
  EXPECT_EQ(reason, nameEnd + 1);
}

TEST_F(BoxTest, AFailureBoxClosesOnAKeyAndRestoresTheScreen) {
  test::Script().Key('x');
  FailureBox(plat::Console, "h", "name", "why");
  ExpectRestored();
  EXPECT_EQ(test::Script().Pending(), 0u);
}

struct FieldHelpCase {
  const char* name;
  void (*open)();
  int x2;
  std::vector<std::string> lines;
};

const FieldHelpCase kFieldHelps[] = {
    {"Surname",
     SurnameHelp,
     67,
     {"     Фамилия респондента может содержать  до"_cp,
      " 15 букв. Перевод в русские буквы происходит"_cp, " автоматически."_cp}},
    {"FirstName",
     FirstNameHelp,
     65,
     {"     Имя респондента может содержать до 15"_cp,
      " букв. Перевод в русские буквы  происходит"_cp, " автоматически."_cp}},
    {"Patronymic",
     PatronymicHelp,
     67,
     {"     Отчество респондента может содержать до"_cp,
      " 15 букв. Перевод в русские буквы  происходит"_cp, " автоматически."_cp}},
    {"Sex",
     SexHelp,
     65,
     {"     Пол респондента указывается одним"_cp, " символом : М (мужской) или Ж (женский)."_cp}},
    {"Workplace",
     WorkplaceHelp,
     65,
     {"     Место работы  может  содержать до 15"_cp,
      " букв. Перевод в русские буквы  происходит"_cp, " автоматически."_cp}},
    {"BirthYear",
     [] { BirthYearHelp(2026); },
     65,
     {"     Год рождения - это целое число в "_cp, " диапазоне от 1900 до 2026 "_cp}},
};

TEST_F(BoxTest, FieldHelpWindows) {
  for (const FieldHelpCase& c : kFieldHelps) {
    SetUp();
    EXPECT_THROW(c.open(), test::ScriptExhausted) << c.name;
    const int width = c.x2 - 21;
    EXPECT_EQ(test::Ch(20, 15), 0xC9) << c.name;
    EXPECT_EQ(test::Ch(c.x2, 22), 0xBC) << c.name;
    EXPECT_EQ(test::At(20, 15), 0x67) << c.name;
    EXPECT_TRUE(TitleOnRow(15, " \"Экспресс\"-помощь "_cp, 0x67)) << c.name;
    EXPECT_TRUE(TextAt(21, 16, Spaces(width))) << c.name;
    for (std::size_t i = 0; i < 4; ++i) {
      std::string want = i < c.lines.size() ? c.lines[i] : "";
      EXPECT_TRUE(TextAt(21, 17 + static_cast<int>(i), want + Spaces(width - want.size())))
          << c.name << " line " << i;
    }
    EXPECT_TRUE(TextAt(57, 21, "<ENTER>")) << c.name;
    for (int y = 16; y <= 21; ++y) EXPECT_TRUE(AttrRun(y, 21, c.x2 - 1, 0x6E)) << c.name;
    EXPECT_TRUE(AttrRun(23, 22, c.x2 + 2, 0x07)) << c.name;  // shadow
    EXPECT_EQ(plat::CurrentAttr(), 0x71) << c.name;          // the caller's, while it waits
  }
}

TEST_F(BoxTest, FieldHelpIsAcknowledgedByAKeyOrAClick) {
  for (const FieldHelpCase& c : kFieldHelps) {
    for (bool click : {false, true}) {
      SetUp();
      if (click)
        test::Script().MouseAt(1, 1, 1);
      else
        test::Script().Enter();
      c.open();
      EXPECT_EQ(test::Script().Pending(), 0u) << c.name;
      ExpectRestored();
      EXPECT_TRUE(test::Script().Tones().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace shelltest
