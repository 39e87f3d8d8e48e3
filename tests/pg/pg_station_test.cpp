// The real station in a pseudo-terminal with a central database: the menu's bottom line says
// how many surveys wait while the server is away, and the next survey brings them all in.
#include <gtest/gtest.h>

#include "store/protocol_db.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/pg/pg_cluster.hpp"

namespace {

// The item the screen shows, 58 at the menu, 0 for anything else.
int ItemOnScreen(const test::VTermSession& s) {
  const std::string text = s.ScreenText();
  if (text.find(e2e::kMenuTitle) != std::string::npos) return 58;
  const std::string word = "Вопрос ";
  const size_t at = text.find(word);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + word.size());
}

void TakeSurvey(test::VTermSession& s, const std::string& surname) {
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  e2e::Form f;
  f.surname = surname;
  f.firstName = "Fyyf";  // АННА
  f.patronymic = "Gtnhjdyf";
  f.sex = "ж";
  f.workplace = "Лаборатория";
  f.year = "1990";
  e2e::FillForm(s, f);
  // Every item answered "yes". An Enter that reaches a busy station before the item screen is
  // dropped, as it should be; it is sent again until the screen moves on.
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::ItemHeader(1))) << s.ScreenText();
  for (int tries = 0, n = 1; n <= 57 && tries < 300; ++tries) {
    s.Enter();
    s.WaitUntil([&] { return ItemOnScreen(s) != n; }, 1000);
    n = ItemOnScreen(s);
  }
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
}

// Results on screen and back to the menu, which is drawn anew.
void ShowResults(test::VTermSession& s) {
  s.Down();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 2; }, 3000)) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Показатели :")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "меланхолик")) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
  s.Up();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 1; }, 3000)) << s.ScreenText();
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

TEST(PgStation, WaitingLineWhileTheServerIsAwayThenEverythingOnce) {
  pgtest::Cluster cl;
  cl.Stop();
  e2e::RunDir dir;
  test::VTermSession s({e2e::Station()}, 80, 25,
                       {{"ZR7_PG", cl.ConnInfo()}, {"XDG_CONFIG_HOME", dir.path()}}, dir.path());
  TakeSurvey(s, "Ivanova");
  ShowResults(s);
  // The line follows the sender's last attempt, which runs beside the screen; a busy machine
  // may need another drawing of the menu to show it.
  const std::string waiting = "Не отправлено на сервер: 1 (сервер недоступен)";
  for (int i = 0; i < 10 && Trimmed(s.Row(24)) != waiting; ++i) {
    s.Pump(200);
    ShowResults(s);
  }
  EXPECT_EQ(Trimmed(s.Row(24)), waiting) << s.ScreenText();

  cl.Start();
  TakeSurvey(s, "Petrova");
  ShowResults(s);
  pg::Conn a = cl.Admin();
  // The sender works beside the screen; once it is done, the next menu has no line.
  auto onServer = [&] {
    pg::Result r = a.Exec("SELECT count(*) FROM surveys");
    return r.Ok() ? r.Int(0, 0) : 0;
  };
  for (int i = 0; i < 200 && onServer() < 2; ++i) s.Pump(50);
  ShowResults(s);
  EXPECT_EQ(Trimmed(s.Row(24)), "") << s.ScreenText();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0);

  std::vector<Protocol> local;
  ASSERT_EQ(LoadProtocols(dir / kProtocolDbName, local), DbFault::None);
  ASSERT_EQ(local.size(), 2u);
  for (const Protocol& p : local) EXPECT_EQ(pgtest::ServerRow(a, p.Id), pgtest::ExpectedRow(p));
  EXPECT_EQ(pgtest::Count(a, "SELECT count(*) FROM surveys"), 2);
  EXPECT_EQ(pgtest::Count(a, "SELECT count(*) FROM surveys WHERE shown = 1"), 2);
}

// What the menu's bottom line says about the configuration itself, before any survey.
TEST(PgStation, ConfigurationOnTheMenuLine) {
  struct Case {
    const char* name;
    std::string variable;  // ZR7_PG
    std::string line;
  };
  const Case cases[] = {
      {"unreadable connection string", "host='db.invalid password=Sekret9",
       "Центральная база: ZR7_PG: строка подключения не читается"},
      {"switched off", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::RunDir dir;
    // An empty value would remove the variable in the harness; a blank one still switches off.
    test::VTermSession s(
        {e2e::Station()}, 80, 25,
        {{"ZR7_PG", c.variable.empty() ? " " : c.variable}, {"XDG_CONFIG_HOME", dir.path()}},
        dir.path());
    ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
    s.Settle();
    EXPECT_EQ(Trimmed(s.Row(24)), c.line) << s.ScreenText();
    EXPECT_EQ(s.ScreenText().find("Sekret9"), std::string::npos);
    s.Esc();
    EXPECT_EQ(s.Wait(), 0);
  }
}
