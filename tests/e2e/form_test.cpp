// The respondent form as a person meets it: which sexes and years it takes, what it says when
// it refuses one, going back a field, and what reaches the register, zr7.db and the report.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

constexpr int kSexRow = 13, kWorkplaceRow = 15, kYearRow = 17;  // 0-based terminal rows
const std::string kSexLine = "Пол указывается одной буквой: М (мужской) или Ж (женский)";

int ThisYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::string YearLine() { return "Год рождения - от 1900 до " + std::to_string(ThisYear()); }

bool CursorOn(VTermSession& s, int row) {
  return s.WaitUntil([&] { return s.CursorRow() == row; }, 3000);
}

// Sends keys that the form must refuse: a tone, the field's line under it, the cursor still
// in the field.
::testing::AssertionResult Refused(VTermSession& s, const std::string& keys, int row,
                                   const std::string& line) {
  const int before = s.Bells();
  s.Send(keys);
  if (!s.WaitUntil([&] { return s.Bells() > before; }, 3000))
    return ::testing::AssertionFailure() << "no tone for " << e2e::Shown(keys);
  s.Settle();
  if (s.Row(row + 1, 4, 4 + static_cast<int>(e2e::Chars(line).size()) - 1) != line)
    return ::testing::AssertionFailure() << "no line for " << e2e::Shown(keys) << "\n"
                                         << s.ScreenText();
  if (s.CursorRow() != row)
    return ::testing::AssertionFailure() << "left the field on " << e2e::Shown(keys);
  return ::testing::AssertionSuccess();
}

TEST(E2eForm, SexAndYearAreTakenOnlyAsGivenAndGoingBackKeepsWhatWasTyped) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, e2e::NoSoundCard(dir), dir.path());
  ASSERT_NO_FATAL_FAILURE(e2e::OpenForm(s));
  // A typo in the surname, found in the first-name field: Up goes back with both texts kept.
  ASSERT_TRUE(e2e::KeysThen(s, "Bdfyjb\r", e2e::kPromptFirstName)) << s.ScreenText();
  s.Send("Gtnh");
  ASSERT_TRUE(s.WaitUntil([&] { return s.Row(9, 40, 43) == "ПЕТР"; }, 3000)) << s.ScreenText();
  s.Up();
  ASSERT_TRUE(CursorOn(s, 7)) << s.ScreenText();
  EXPECT_EQ(s.Row(7, 40, 45), "ИВАНОИ");
  s.Send(
      "\x7f"
      "d\r");  // Backspace mends the last letter
  ASSERT_TRUE(CursorOn(s, 9)) << s.ScreenText();
  EXPECT_EQ(s.Row(7, 40, 45), "ИВАНОВ") << s.ScreenText();
  EXPECT_EQ(s.Row(9, 40, 43), "ПЕТР");
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kPromptPatronymic));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kPromptSex));
  ASSERT_TRUE(CursorOn(s, kSexRow));

  // Refused: nothing, a blank, Ч (the X key), a digit, Esc on the empty field.
  for (const char* keys : {"\r", " \r", "x\r", "1\r", "\x1b"})
    EXPECT_TRUE(Refused(s, keys, kSexRow, kSexLine));

  // Taken: the letter shown in the field is the one stored; Shift-Tab comes back to it.
  struct SexKey {
    std::string keys, shown;
  };
  const SexKey taken[] = {{"m", "М"}, {"M", "М"}, {"f", "Ж"}, {"F", "Ж"},
                          {";", "Ж"}, {"v", "М"}, {"Ж", "Ж"}, {"м", "М"}};
  for (const SexKey& k : taken) {
    s.Send(k.keys + "\r");
    EXPECT_TRUE(CursorOn(s, kWorkplaceRow)) << e2e::Shown(k.keys) << "\n" << s.ScreenText();
    EXPECT_TRUE(s.WaitUntil([&] { return s.Row(kSexRow, 40, 40) == k.shown; }, 3000))
        << e2e::Shown(k.keys) << "\n"
        << s.ScreenText();
    EXPECT_EQ(s.Row(kSexRow + 1, 4, 60).find("Пол"), std::string::npos) << "the line stayed";
    s.Send("\x1b[Z");
    ASSERT_TRUE(CursorOn(s, kSexRow)) << s.ScreenText();
  }
  ASSERT_TRUE(e2e::KeysThen(s, "m\r", e2e::kPromptWorkplace));
  ASSERT_TRUE(CursorOn(s, kWorkplaceRow));
  s.Enter();
  ASSERT_TRUE(CursorOn(s, kYearRow)) << s.ScreenText();
  EXPECT_EQ(s.Row(kYearRow, 41, 44), "    ") << "the year must start empty";

  // Refused years, each cleared (Ctrl-Y) and typed afresh; Esc keeps the field empty.
  const std::string next = std::to_string(ThisYear() + 1);
  for (const std::string& typed :
       {std::string(""), std::string("1899"), next, std::string("19a5"), std::string("$7B2")})
    EXPECT_TRUE(Refused(s, "\x19" + typed + "\r", kYearRow, YearLine())) << typed;
  EXPECT_TRUE(Refused(s, "\x19\x1b", kYearRow, YearLine()));
  // The F1 help names the same range.
  s.F1();
  ASSERT_TRUE(s.WaitForText("диапазоне от 1900 до " + std::to_string(ThisYear())))
      << s.ScreenText();
  s.Send(" ");
  ASSERT_TRUE(s.WaitUntil([&] { return s.ScreenText().find("диапазоне") == std::string::npos; }));
  ASSERT_TRUE(e2e::KeysThen(s,
                            "\x19"
                            "2005\r",
                            e2e::kInstruction))
      << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerPrintAndLeave(s, dir, "report.txt"));
  ASSERT_EQ(s.Wait(), 0);

  // The register read by a dBase reader of its own, zr7.db by sqlite, the report as bytes.
  int status = 0;
  std::string out = test::RunCommand(
      "cd '" + dir.path() +
          "' && /usr/bin/python3 -c \"import dbfread\n"
          "for r in dbfread.DBF('Zr7.dbf',encoding='cp866'): print(r['NAME'],r['SEX'],r['YEAR'])\"",
      status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ИВАНОВ М 2005\n");
  EXPECT_EQ(e2e::DbText(dir / "zr7.db", "SELECT surname, sex, birth_year FROM surveys"),
            "ИВАНОВ|М|2005\n");
  const std::string report = e2e::Slurp(dir / "report.txt");
  EXPECT_NE(report.find(cp866::FromUtf8("        Год рождения : 2005\r\n")), std::string::npos);
}

}  // namespace
