#include "shell/cmdline.hpp"

#include "platform/errors.hpp"
#include "tests/shell/shell_fixture.hpp"

namespace shelltest {
namespace {

class CmdlineTest : public ShellTest {
 protected:
  static void Args(std::vector<const char*> args) {
    args.insert(args.begin(), "zr7");
    plat::SetArgs(static_cast<int>(args.size()), args.data());
  }
  // Runs ShellInit; the exit code when it ended the program, -1 when it returned.
  int Run() {
    try {
      ShellInit(survey);
    } catch (const plat::ProgramExit& e) {
      return e.code;
    }
    return -1;
  }
};

TEST_F(CmdlineTest, ArgumentsSetTheAutomaticRunAndTheOutputFolder) {
  struct Case {
    std::vector<const char*> args;
    int16_t autoMode;
    std::string outputDir;
  };
  const Case cases[] = {
      {{}, 0, ""},
      {{"/AUTO"}, 1, ""},
      {{"/auto"}, 1, ""},
      {{"/X"}, 1, ""},
      {{"/"}, 1, ""},
      {{"C:\\RES\\"}, 0, "C:\\RES\\"},
      {{"results/"}, 0, "results/"},
      {{"C:\\RES\\", "/AUTO"}, 1, "C:\\RES\\"},
      {{"/AUTO", "C:\\RES\\"}, 1, "C:\\RES\\"},
      {{"A\\", "B\\"}, 0, "B\\"},
      {{"A\\", "B\\", "/AUTO"}, 0, "B\\"},  // a third argument is not looked at
      {{"A\\", "B\\", "/?"}, 0, "B\\"},
      {{"H"}, 0, "H"},  // one character: no second character, no help
      {{"?"}, 0, "?"},
      {{"", "/AUTO"}, 0, ""},  // an empty first argument ends the reading
      // Absolute folders of this system are folders, not switches, whatever their second letter.
      {{"/var/lib/zr7/"}, 0, "/var/lib/zr7/"},
      {{"/home/h/"}, 0, "/home/h/"},
      {{"/h/"}, 0, "/h/"},
      {{"/?/"}, 0, "/?/"},
      // A folder ends in "/": its second letter never asks for help.
      {{"shared/"}, 0, "shared/"},
      {{"ch/"}, 0, "ch/"},
      {{"a?/", "/AUTO"}, 1, "a?/"},
      {{"/srv/zr7/", "/AUTO"}, 1, "/srv/zr7/"},
      {{"/AUTO", "/srv/zr7/"}, 1, "/srv/zr7/"},
      // main() answers these; they are never taken as a folder.
      {{"--help"}, 0, ""},
      {{"--version", "/AUTO"}, 1, ""},
      {{"C:\\RES\\", "--help"}, 0, "C:\\RES\\"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const char* a : c.args) label += std::string("[") + a + "]";
    survey.OutputDir = "stale";
    survey.AutoMode = 1;
    AutoStep = 3;
    Args(c.args);
    EXPECT_EQ(Run(), -1) << label;
    EXPECT_EQ(survey.AutoMode, c.autoMode) << label;
    EXPECT_EQ(survey.OutputDir, c.outputDir) << label;
    EXPECT_EQ(AutoStep, 0) << label;
    EXPECT_EQ(test::Script().Pending(), 0u) << label;
  }
}

TEST_F(CmdlineTest, OutputFolderKeepsAtMost255Characters) {
  const std::string longDir(300, 'd');
  Args({longDir.c_str()});
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(survey.OutputDir, longDir.substr(0, 255));
}

TEST_F(CmdlineTest, HelpSwitchesShowTheHelpAndEndWithCodeZero) {
  struct Case {
    std::vector<const char*> args;
    int16_t autoMode;
    std::string outputDir;
  };
  const Case cases[] = {
      {{"/?"}, 1, ""},
      {{"/HELP"}, 1, ""},
      {{"/help"}, 1, ""},
      {{"/h"}, 1, ""},
      {{"/Hx"}, 1, ""},
      {{"AH\\"}, 0, "AH\\"},
      {{"CHART\\"}, 0, "CHART\\"},
      {{"a?"}, 0, "a?"},
      {{"C:\\RES\\", "/?"}, 1, "C:\\RES\\"},
      {{"/?", "C:\\RES\\"}, 1, ""},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const char* a : c.args) label += std::string("[") + a + "]";
    Start(true);
    Args(c.args);
    test::Script().Enter();
    test::Script().Key('x');
    EXPECT_EQ(Run(), 0) << label;
    EXPECT_EQ(test::Script().Pending(), 0u) << label;
    EXPECT_EQ(survey.AutoMode, c.autoMode) << label;
    EXPECT_EQ(survey.OutputDir, c.outputDir) << label;
  }
}

TEST_F(CmdlineTest, HelpWaitsForTwoAcknowledgements) {
  Args({"/?"});
  test::Script().Enter();
  EXPECT_THROW(Run(), test::ScriptExhausted);  // the second is still awaited

  // The prompt box: (45,23)-(75,25), black on light grey, no shadow.
  EXPECT_TRUE(TextAt(46, 24, " Нажмите на любую клавишу .. "_cp));
  EXPECT_TRUE(AttrRun(24, 46, 74, 0x70));
  EXPECT_EQ(test::Ch(45, 23), 0xC9);
  EXPECT_EQ(test::Ch(75, 25), 0xBC);
  EXPECT_EQ(test::At(45, 23), 0x70);
  EXPECT_EQ(test::At(46, 25), 0x70);
  // The help window underneath now has a single frame.
  EXPECT_EQ(test::Ch(5, 2), 0xDA);
}

TEST_F(CmdlineTest, TheSecondPageNamesTheNewKeysAndSettings) {
  Args({"/?"});
  test::Script().Enter();
  EXPECT_THROW(Run(), test::ScriptExhausted);
  for (const char* words :
       {"Клавиши и настройки", "Вверх или Shift-Tab", "от 1900 до текущего года", "Shift-F10",
        "PgUp, Вверх, Backspace", "с / на конце", "ZR7_STATION", "ZR7_THEME=contrast"}) {
    std::string all;
    for (int y = 3; y <= 22; ++y) all += cp866::ToUtf8(test::Text(y, 6, 69)) + "\n";
    EXPECT_NE(all.find(words), std::string::npos) << words << "\n" << all;
  }
  // The closing prompt stands over it, as on the first page's end.
  EXPECT_TRUE(TextAt(46, 24, " Нажмите на любую клавишу .. "_cp));
}

TEST_F(CmdlineTest, HelpScreenLayout) {
  Args({"/HELP"});
  EXPECT_THROW(Run(), test::ScriptExhausted);  // waiting for the first acknowledgement

  // Shade behind the window, row 25 left alone.
  for (auto [x, y] :
       std::vector<std::pair<int, int>>{{1, 1}, {80, 1}, {4, 12}, {80, 24}, {6, 24}, {73, 10}}) {
    EXPECT_EQ(test::Ch(x, y), 0xB0) << x << "," << y;
    EXPECT_EQ(test::At(x, y), 0x0F) << x << "," << y;
  }
  EXPECT_TRUE(AttrRun(25, 1, 80, 0x0F));
  EXPECT_EQ(test::Ch(1, 25), ' ');

  // Frame (5,2)-(70,23) with its title, shadow right and below.
  EXPECT_EQ(test::Ch(5, 2), 0xC9);
  EXPECT_EQ(test::Ch(70, 23), 0xBC);
  EXPECT_EQ(test::At(5, 2), 0x17);
  const std::string title = " \"Экспресс\"-подсказка "_cp;
  auto pos = test::Text(2).find(title);
  ASSERT_NE(pos, std::string::npos);
  EXPECT_TRUE(AttrRun(2, static_cast<int>(pos) + 1, static_cast<int>(pos + title.size()), 0x1A));
  EXPECT_TRUE(AttrRun(24, 7, 72, 0x07));
  EXPECT_TRUE(AttrRun(12, 71, 72, 0x07));

  // Rows of the inside (screen rows 3..22, from column 6): text, then the colour of each piece.
  struct Piece {
    const char* text;
    uint8_t attr;
  };
  struct Row {
    int row;
    std::vector<Piece> pieces;
  };
  const Row rows[] = {
      {1, {{"    Автоматизированные тестирующие системы группы   Q&T (tm)", 0x17}}},
      {3, {}},
      {4, {{"    Ключи в командой строке :", 0x1E}}},
      {5, {{"   /AUTO", 0x17}, {"  - Режим однократного автоматического тестирования", 0x17}}},
      {6, {{"              При этом  режиме  программа  сразу   запрашивает", 0x1E}}},
      {7, {{"              ФИО респондента, выдает  краткую  инструкцию  по", 0x1E}}},
      {8, {{"              работе   с    тестовой    системой,     проводит", 0x1E}}},
      {9, {{"              тестирование,  записывает результаты в файл Базы", 0x1E}}},
      {10, {{"              Данных и заканчивает работу. Это  очень  удобно,", 0x1E}}},
      {11, {{"              если   респондент   должен  пройти  ряд  тестов;", 0x1E}}},
      {12, {{"              в этом  случае  можно написать типовой командный", 0x1E}}},
      {13, {{"              файл,  в котором перечислить имена нужных тестов", 0x1E}}},
      {14, {{"              c этим ключом в командной строке.", 0x1E}}},
      {15, {}},
      {16, {{"   <ИМЯ КАТАЛОГА>/", 0x17}, {"  - При  указании  этого   параметра   можно", 0x1E}}},
      {17, {{"              записывать результаты  тестирования не в текущий", 0x1E}}},
      {18, {{"              каталог , а в  указанный  пользователем  (Запись", 0x1E}}},
      {19, {{"              всех результатов  тестирования  в  единый архив)", 0x1E}}},
      {20, {{"   /HELP /?", 0x17}, {"    - Вывести этот текст", 0x1E}}},
  };
  for (const Row& r : rows) {
    const int y = r.row + 2;
    int x = 6;
    for (const Piece& p : r.pieces) {
      std::string t = cp866::FromUtf8(p.text);
      EXPECT_TRUE(TextAt(x, y, t)) << "row " << r.row;
      EXPECT_TRUE(AttrRun(y, x, x + static_cast<int>(t.size()) - 1, p.attr)) << "row " << r.row;
      x += static_cast<int>(t.size());
    }
    EXPECT_TRUE(TextAt(x, y, Spaces(70 - x))) << "row " << r.row;
    EXPECT_TRUE(AttrRun(y, x, 69, 0x17)) << "row " << r.row;
  }
  EXPECT_EQ(test::Ch(20, 16), 0x63);  // the Latin c of row 14

  // The credit line: one light grey line of at most 64 characters, in Russian.
  const std::string credit = test::Text(4, 6, 69);
  EXPECT_NE(credit, Spaces(64));
  EXPECT_TRUE(AttrRun(4, 6, 69, 0x17));
  EXPECT_NE(credit.find("тестирования"_cp.str()), std::string::npos);
}

TEST_F(CmdlineTest, AfterTheHelpTheScreenIsClearedInTheCallersColour) {
  plat::SetAttr(0x1E);
  Args({"/?"});
  test::Script().Enter();
  test::Script().MouseAt(3, 3, 1);  // a left press acknowledges too
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(TopWindow, nullptr);
  EXPECT_EQ(plat::CurrentAttr(), 0x1E);
  EXPECT_TRUE(TextAt(1, 1, Spaces(80)));
  EXPECT_TRUE(AttrRun(1, 1, 80, 0x1E));
  EXPECT_TRUE(AttrRun(25, 1, 80, 0x1E));
  EXPECT_EQ(test::CursorCol(), 1);
  EXPECT_EQ(test::CursorRow(), 2);
}

}  // namespace
}  // namespace shelltest
