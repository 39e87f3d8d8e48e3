// Whole surveys in a pseudo-terminal: what is typed reaches the register as CP866, the
// automatic run ends by itself, and two stations share one register.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/e2e/e2e_support.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

constexpr std::size_t kHeader = 321, kRecord = 78;

uint32_t RecordCount(const std::string& dbf) {
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(dbf[4 + i]);
  return n;
}

// Field bytes of record n (1-based), without the deletion flag: from..to as the table's
// record layout counts them (1-based within the record).
std::string Field(const std::string& dbf, int n, int from, int to) {
  return dbf.substr(kHeader + (n - 1) * kRecord + from, to - from + 1);
}

std::string Padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

void ExpectIntactRegister(const std::string& dbf, uint32_t records) {
  ASSERT_EQ(dbf.size(), kHeader + records * kRecord + 1);
  EXPECT_EQ(dbf[0], '\x03');
  EXPECT_EQ(RecordCount(dbf), records);
  EXPECT_EQ(dbf[kHeader - 1], '\x0d');
  EXPECT_EQ(dbf.back(), '\x1a');
  for (uint32_t r = 1; r <= records; ++r) {
    EXPECT_EQ(dbf[kHeader + (r - 1) * kRecord], ' ') << "record " << r;
    // Scores are right-aligned numbers.
    for (int f : {72, 74, 76}) {
      std::string v = Field(dbf, r, f, f + 1);
      EXPECT_TRUE(v[1] >= '0' && v[1] <= '9' && (v[0] == ' ' || (v[0] >= '0' && v[0] <= '2')))
          << "record " << r << " field at " << f << ": '" << v << "'";
    }
  }
}

// Waits for the whole screen kept in the fixture.
void ExpectScreen(VTermSession& s, const std::string& fixture) {
  e2e::Grid want = e2e::LoadScreen(fixture);
  ASSERT_TRUE(e2e::WaitForScreen(s, want)) << e2e::Diff(s, want) << s.ScreenText();
}

// Mode 2 from the menu after a survey: both screens acknowledged, then the menu again.
void ShowResults(VTermSession& s) {
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Down();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 2; }, 3000)) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Показатели :")) << s.ScreenText();
  EXPECT_NE(s.ScreenText().find("ЭКСТРАВЕРСИЯ"), std::string::npos);
  s.Enter();
  ASSERT_NO_FATAL_FAILURE(ExpectScreen(s, "temperament"));
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
}

TEST(E2eSurvey, CyrillicAndTranslatedLatinReachTheRegisterAsCp866) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  e2e::Form f;
  f.surname = "Ёжиков";       // UTF-8 from a Russian layout
  f.firstName = "Gtnh";       // Latin keys of the Russian letters: ПЕТР
  f.patronymic = "bDfYjdbx";  // either case: ИВАНОВИЧ
  f.sex = "м";
  f.workplace = "Завод №1";
  f.year = "1985";
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  std::string answers(57, '1');
  answers[1] = answers[4] = answers[56] = '2';
  // The built-in texts are those of the set file kept in the tree.
  const e2e::ItemSet builtIn = e2e::ReadItemSet(std::string(ZR7_SOURCE_DIR) + "/data/zr7.items");
  ASSERT_EQ(builtIn.size(), 57u);
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s, answers, &builtIn));
  ASSERT_NO_FATAL_FAILURE(ShowResults(s));
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);

  std::string dbf = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_NO_FATAL_FAILURE(ExpectIntactRegister(dbf, 1));
  EXPECT_EQ(Field(dbf, 1, 1, 16), Padded("\xF0\xA6\xA8\xAA\xAE\xA2", 16));
  EXPECT_EQ(Field(dbf, 1, 17, 32), Padded("\x8F\x85\x92\x90", 16));
  EXPECT_EQ(Field(dbf, 1, 33, 48), Padded("\x88\x82\x80\x8D\x8E\x82\x88\x97", 16));
  EXPECT_EQ(Field(dbf, 1, 49, 64), Padded("\x87\xA0\xA2\xAE\xA4 \xFC"
                                          "1",
                                          16));
  EXPECT_EQ(Field(dbf, 1, 65, 65), "\x8C");
  EXPECT_EQ(Field(dbf, 1, 66, 71), "  1985");
}

TEST(E2eSurvey, AutomaticRunEndsWithExitCode0) {
  RunDir dir;
  VTermSession s({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
  // The form comes at once, without the menu.
  e2e::Form f;
  f.surname = "Fdnj";
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  EXPECT_EQ(s.Output().find(e2e::kMenuTitle), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_NO_FATAL_FAILURE(ExpectScreen(s, "map"));
  s.Enter();
  ASSERT_NO_FATAL_FAILURE(ExpectScreen(s, "temperament"));
  s.Enter();
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_TRUE(s.CookedMode());
  std::string dbf = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_NO_FATAL_FAILURE(ExpectIntactRegister(dbf, 1));
  EXPECT_EQ(Field(dbf, 1, 1, 16), Padded("\x80\x82\x92\x8E", 16));  // АВТО
  EXPECT_EQ(Field(dbf, 1, 65, 65), "\x86");                         // empty sex answer: Ж
  EXPECT_EQ(Field(dbf, 1, 66, 71), "  1991");
}

TEST(E2eSurvey, TwoStationsAtOnceShareOneRegister) {
  RunDir dir;
  VTermSession a({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
  VTermSession b({e2e::Station(), "/AUTO"}, 80, 25, {}, dir.path());
  VTermSession* both[] = {&a, &b};
  const char* names[] = {"Gthdsq", "Dnjhjq"};  // ПЕРВЫЙ, ВТОРОЙ
  for (int i = 0; i < 2; ++i) {
    e2e::Form f;
    f.surname = names[i];
    ASSERT_NO_FATAL_FAILURE(e2e::FillForm(*both[i], f));
  }
  for (VTermSession* s : both)
    ASSERT_TRUE(e2e::KeysThen(*s, "\r", e2e::ItemHeader(1))) << s->ScreenText();
  for (int n = 1; n < 57; ++n)
    for (VTermSession* s : both)
      ASSERT_TRUE(e2e::KeysThen(*s, "\r", e2e::ItemHeader(n + 1))) << s->ScreenText();
  // The last answers together: both write their record at the same time.
  a.Enter();
  b.Enter();
  for (VTermSession* s : both) ASSERT_TRUE(s->WaitForText("Показатели :")) << s->ScreenText();
  for (VTermSession* s : both)
    ASSERT_TRUE(e2e::KeysThen(*s, "\r", "меланхолик")) << s->ScreenText();
  a.Enter();
  b.Enter();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);

  std::string dbf = e2e::Slurp(dir / "Zr7.dbf");
  ASSERT_NO_FATAL_FAILURE(ExpectIntactRegister(dbf, 2));
  std::string first = Padded("\x8F\x85\x90\x82\x9B\x89", 16);
  std::string second = Padded("\x82\x92\x8E\x90\x8E\x89", 16);
  std::string r1 = Field(dbf, 1, 1, 16), r2 = Field(dbf, 2, 1, 16);
  EXPECT_TRUE((r1 == first && r2 == second) || (r1 == second && r2 == first))
      << "'" << r1 << "' '" << r2 << "'";
}

}  // namespace
