// What the operator sees when a folder or file cannot be used: the start-up check of the output
// folder, a register lost during an automatic run, a report name that is the station's own
// file, an interpretation text that is a pipe. Folder names are Cyrillic UTF-8 throughout.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/cp866.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

const std::string kFolder = "результаты";

// A sound table with other fields than the register's: NAME only.
std::string ForeignTable() {
  std::string b(32 + 32 + 1, '\0');
  b[0] = 0x03;
  b[8] = 65;
  b[10] = 11;
  b.replace(32, 4, "NAME");
  b[32 + 11] = 'C';
  b[32 + 16] = 10;
  b[64] = '\x0D';
  return b + '\x1A';
}

// The station's own register of n records; flagged and counted as given.
std::string Register(uint32_t records, uint32_t counted) {
  std::string b(321, '\0');
  b[0] = 0x03;
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>(counted >> (8 * i));
  b[8] = 0x41;
  b[9] = 0x01;
  b[10] = 78;
  const struct {
    const char* name;
    char type;
    char length;
  } fields[] = {{"NAME", 'C', 16}, {"FAM", 'C', 16},  {"OTS", 'C', 16},
                {"WORK", 'C', 16}, {"SEX", 'C', 1},   {"YEAR", 'N', 6},
                {"ENTRO", 'N', 2}, {"NEYRO", 'N', 2}, {"DOSTO", 'N', 2}};
  for (int i = 0; i < 9; ++i) {
    b.replace(32 + 32 * i, std::strlen(fields[i].name), fields[i].name);
    b[32 + 32 * i + 11] = fields[i].type;
    b[32 + 32 * i + 16] = fields[i].length;
  }
  b[320] = '\x0D';
  const std::string record = " " + std::string(64, 'X') + "\x8C" + "  1960" + " 1" + " 2" + " 3";
  for (uint32_t r = 0; r < records; ++r) b += record;
  return b + '\x1A';
}

// The lines the station wrote to standard error after restoring the screen, read across the
// terminal's line wraps.
bool ShowsAfterExit(VTermSession& s, const std::string& text) {
  std::string all;
  for (int row = 0; row < 25; ++row) all += s.Row(row);
  return !s.AltScreen() && all.find(text) != std::string::npos;
}

TEST(E2eFailures, AnUnusableOutputFolderStopsTheStartWithCode2) {
  RunDir dir;
  e2e::Spit(dir / "файл", "not a folder");
  ASSERT_EQ(::mkdir((dir / kFolder).c_str(), 0755), 0);
  e2e::Spit(dir / (kFolder + "/Zr7.dbf"), ForeignTable());
  for (const char* sub : {"полный", "лишние"}) ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);
  e2e::Spit(dir / "полный/Zr7.dbf", Register(32767, 32767));
  e2e::Spit(dir / "лишние/Zr7.dbf", Register(2, 1));
  struct Case {
    const char* what;
    std::string folder;
    std::string why;
  } const cases[] = {
      {"missing", "нет/", "нет такой папки"},
      {"a file", "файл/", "это файл, а не папка"},
      {"a foreign register", kFolder + "/", "Поля таблицы"},
      {"too long", std::string(300, 'a') + "/", "длиннее 255 знаков"},
      {"a full register", "полный/", "Регистр полон"},
      {"records past the count", "лишние/", "За последней учтённой записью"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VTermSession s({e2e::Station(), c.folder}, 80, 25, {}, dir.path());
    // The box names the folder as typed (UTF-8 on the screen) and says why, before the menu.
    ASSERT_TRUE(s.WaitForText(c.why)) << s.ScreenText();
    EXPECT_NE(s.ScreenText().find(c.folder.substr(0, 40)), std::string::npos) << s.ScreenText();
    EXPECT_EQ(s.Output().find(e2e::kMenuTitle), std::string::npos);
    s.Enter();
    EXPECT_EQ(s.Wait(), 2);
    EXPECT_TRUE(s.CookedMode());
    EXPECT_TRUE(ShowsAfterExit(s, c.why)) << s.ScreenText();
  }
  EXPECT_EQ(e2e::Slurp(dir / (kFolder + "/Zr7.dbf")), ForeignTable()) << "left as it was";
  EXPECT_EQ(e2e::Slurp(dir / "лишние/Zr7.dbf"), Register(2, 1));

  // The automatic run ends before the form, without waiting for anyone.
  VTermSession s({e2e::Station(), "нет/", "/AUTO"}, 80, 25, {}, dir.path());
  EXPECT_EQ(s.Wait(), 2);
  EXPECT_EQ(s.Output().find(e2e::kPromptSurname), std::string::npos);
  EXPECT_TRUE(ShowsAfterExit(s, "нет/: нет такой папки")) << s.ScreenText();
}

TEST(E2eFailures, AnAutomaticRunWhoseRecordWasNotStoredExitsNonZero) {
  RunDir dir;
  ASSERT_EQ(::mkdir((dir / kFolder).c_str(), 0755), 0);
  VTermSession s({e2e::Station(), kFolder + "/", "/AUTO"}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {}));
  // Another program puts its own table there while the respondent answers.
  e2e::Spit(dir / (kFolder + "/Zr7.dbf"), ForeignTable());
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  // One message for the record, with the folder readable and the reason under it.
  ASSERT_TRUE(s.WaitForText("Write error in " + kFolder + "/ZR7.DBF")) << s.ScreenText();
  EXPECT_TRUE(s.WaitForText("Поля таблицы не совпадают")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Показатели :")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "меланхолик")) << s.ScreenText();
  s.Enter();
  EXPECT_EQ(s.Wait(), 3);
  EXPECT_TRUE(ShowsAfterExit(s, "the survey was not stored in " + kFolder + "/ZR7.DBF"))
      << s.ScreenText();
  EXPECT_EQ(e2e::Slurp(dir / (kFolder + "/Zr7.dbf")), ForeignTable());
}

// The form with its defaults and all 57 items answered.
void AnswerSurvey(VTermSession& s) {
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {}));
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
}

// From the menu: a survey, back at the menu, then the prompt for the report's name.
void SurveyThenPrintPrompt(VTermSession& s) {
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  ASSERT_NO_FATAL_FAILURE(AnswerSurvey(s));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::OpenPrintPrompt(s));
}

void ResultScreensThenEnd(VTermSession& s) {
  ASSERT_TRUE(s.WaitForText("Показатели :")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "меланхолик")) << s.ScreenText();
  s.Enter();
}

// A limit the next record cannot fit in, or one below what the register already holds: either
// way a write error shown once, the survey kept in memory for the result screens.
TEST(E2eFailures, AFileSizeLimitIsAWriteErrorShownOnce) {
  for (long margin : {20L, -100L}) {
    SCOPED_TRACE(margin);
    RunDir dir;
    {
      VTermSession s({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
      ASSERT_NO_FATAL_FAILURE(AnswerSurvey(s));
      ASSERT_NO_FATAL_FAILURE(ResultScreensThenEnd(s));
      ASSERT_EQ(s.Wait(), 0);
    }
    const std::string before = e2e::Slurp(dir / "Zr7.dbf");
    ASSERT_EQ(before.size(), 400u);
    // The station started under the limit.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(static_cast<long>(before.size()) + margin);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    VTermSession s({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_NO_FATAL_FAILURE(AnswerSurvey(s));
    ASSERT_TRUE(s.WaitForText("Запись не внесена: ошибка записи")) << s.ScreenText();
    const std::string screen = s.ScreenText();
    EXPECT_EQ(screen.find("Write error in ZR7.DBF"), screen.rfind("Write error in ZR7.DBF"))
        << "one message for the record:\n"
        << screen;
    s.Enter();
    // The protocol database cannot grow under the limit either, and says so in its own box.
    ASSERT_TRUE(s.WaitForText("Протокол опроса не записан в базу:")) << s.ScreenText();
    s.Enter();
    ASSERT_NO_FATAL_FAILURE(ResultScreensThenEnd(s));
    EXPECT_EQ(s.Wait(), 3) << s.ScreenText();
    EXPECT_TRUE(s.CookedMode());
    const std::string after = e2e::Slurp(dir / "Zr7.dbf");
    EXPECT_EQ(after.substr(0, 4), before.substr(0, 4));
    EXPECT_EQ(after.substr(4, 395), before.substr(4, 395)) << "the count and record 1 as they were";
  }
}

TEST(E2eFailures, AnArchiveLinkOfAnotherUserIsNotFollowed) {
  RunDir dir;
  e2e::Spit(dir / "victim.txt", "someone else's");
  ASSERT_EQ(::symlink((dir / "victim.txt").c_str(), (dir / "zr7.dat").c_str()), 0);
  if (::lchown((dir / "zr7.dat").c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "cannot hand a link to another user here";
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(SurveyThenPrintPrompt(s));
  s.Send("r.txt\r");
  ASSERT_TRUE(s.WaitForText("Отчёт не добавлен в архив:")) << s.ScreenText();
  EXPECT_TRUE(s.WaitForText("ссылка, принадлежащая другому")) << s.ScreenText();
  EXPECT_EQ(e2e::Slurp(dir / "victim.txt"), "someone else's");
  EXPECT_NE(e2e::Slurp(dir / "r.txt").find("КАРТА АЙЗЕНГА"_cp.str()), std::string::npos);
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
  s.Esc();  // the report was output, so the run may end
  EXPECT_EQ(s.Wait(), 0) << s.ScreenText();
}

TEST(E2eFailures, ARegisterSavedByAnotherProgramIsAppendedTo) {
  RunDir dir;
  e2e::Spit(dir / "make.pl",
            "use XBase;\n"
            "my $t = XBase->create(name => $ARGV[0], field_names => [qw(NAME FAM OTS WORK SEX\n"
            "  YEAR ENTRO NEYRO DOSTO)], field_types => [qw(C C C C C N N N N)],\n"
            "  field_lengths => [16, 16, 16, 16, 1, 6, 2, 2, 2],\n"
            "  field_decimals => [0, 0, 0, 0, 0, 0, 0, 0, 0]) or die;\n"
            "$t->set_record(0, 'A', 'B', 'C', 'D', 'M', 1950, 1, 2, 3) or die;\n"
            "$t->close;\n");
  int status = 0;
  test::RunCommand("perl '" + dir / "make.pl" + "' '" + dir / "Zr7.dbf" + "'", status);
  ASSERT_EQ(status, 0);
  const std::string before = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_EQ(before.size(), 400u);
  VTermSession s({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(AnswerSurvey(s));
  ASSERT_NO_FATAL_FAILURE(ResultScreensThenEnd(s));
  EXPECT_EQ(s.Wait(), 0) << s.ScreenText();
  EXPECT_EQ(s.Output().find("Write error"), std::string::npos);
  const std::string after = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_EQ(after.size(), 478u);
  EXPECT_EQ(after[4], 2);
  EXPECT_EQ(after.substr(8, 391), before.substr(8, 391)) << "its header bytes and record kept";
}

TEST(E2eFailures, ACyrillicReportNameIsCreatedInUtf8) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(SurveyThenPrintPrompt(s));
  s.Send("отчёт.txt\r");
  ASSERT_TRUE(s.WaitUntil([&] { return test::FileExists(dir / "zr7.dat"); })) << s.ScreenText();
  EXPECT_TRUE(test::FileExists(dir / "отчёт.txt")) << "named as the system spells it";
  EXPECT_FALSE(test::FileExists(dir / "отчёт.txt"_cp.str()));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0) << s.ScreenText();
}

TEST(E2eFailures, AReportNamedLikeAStationFileIsRefusedAndNothingIsLost) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_NO_FATAL_FAILURE(SurveyThenPrintPrompt(s));
  const std::string dbf = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_EQ(dbf.size(), 400u);
  s.Send("Zr7.dbf\r");
  ASSERT_TRUE(s.WaitForText("это файл самой станции")) << s.ScreenText();
  EXPECT_NE(s.ScreenText().find("Zr7.dbf"), std::string::npos);
  EXPECT_EQ(e2e::Slurp(dir / "Zr7.dbf"), dbf);
  EXPECT_FALSE(test::FileExists(dir / "zr7.dat"));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
  // Leaving is still refused: the results went nowhere.
  s.Esc();
  ASSERT_TRUE(s.WaitForText("никуда не записывались")) << s.ScreenText();
  s.Enter();
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  EXPECT_EQ(e2e::Slurp(dir / "Zr7.dbf"), dbf);
}

TEST(E2eFailures, APipeOrEndlessDeviceForTheInterpretationTextDoesNotFreezeTheStation) {
  for (bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a link to /dev/zero");
    RunDir dir;
    ASSERT_NO_FATAL_FAILURE(e2e::PlantUnpageableInt(dir, pipe));
    VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
    ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
    ASSERT_NO_FATAL_FAILURE(e2e::MoveBarTo(s, 4));
    ASSERT_TRUE(e2e::KeysThen(s, "\r", "zr7.int")) << s.ScreenText();
    EXPECT_LT(e2e::CpuPercent(s, 500), 50.0);
    // The box says where the text was looked for; one key closes it.
    EXPECT_TRUE(s.WaitForText("искали:")) << s.ScreenText();
    EXPECT_NE(s.ScreenText().find("./zr7.int"), std::string::npos) << s.ScreenText();
    s.Enter();
    ASSERT_TRUE(s.WaitUntil([&] { return s.ScreenText().find("zr7.int") == std::string::npos; }))
        << s.ScreenText();
    ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
    s.Settle();
    s.Esc();
    EXPECT_EQ(s.Wait(), 0) << s.ScreenText();
  }
}

}  // namespace
