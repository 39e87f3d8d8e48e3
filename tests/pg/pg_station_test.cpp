// The real station in a pseudo-terminal with a central database: the menu's bottom line says
// how many surveys wait while the server is away, and the next survey brings them all in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
  // The server may hold both rows a moment before the sender has marked them sent here.
  for (int i = 0; i < 20 && !Trimmed(s.Row(24)).empty(); ++i) {
    s.Pump(200);
    ShowResults(s);
  }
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

// During an upgrade, stations of the earlier version (ZR7_OLD_STATION: its zr7 program, built
// from an earlier revision by tests/pg/build-old-station) and of this one send to one server at
// once: none is refused, no survey is lost, and this version's answers carry microseconds.
TEST(PgStation, OldAndNewStationsShareOneServerDuringAnUpgrade) {
  const char* old = std::getenv("ZR7_OLD_STATION");
  if (!old || !*old) GTEST_SKIP() << "ZR7_OLD_STATION names no earlier station program";
  pgtest::Cluster cl;
  e2e::RunDir oldDir, newDir;
  // Both run side by side; the earlier version meets the empty server first.
  test::VTermSession was({old}, 80, 25,
                         {{"ZR7_PG", cl.ConnInfo()}, {"XDG_CONFIG_HOME", oldDir.path()}},
                         oldDir.path());
  test::VTermSession now({e2e::Station()}, 80, 25,
                         {{"ZR7_PG", cl.ConnInfo()}, {"XDG_CONFIG_HOME", newDir.path()}},
                         newDir.path());
  pg::Conn a = cl.Admin();
  // Before the first station has made the tables, none are there to count.
  auto count = [&] {
    pg::Result r = a.Exec("SELECT count(*) FROM surveys");
    return r.Ok() ? r.Int(0, 0) : 0;
  };
  auto onServer = [&](long long want) {
    for (int i = 0; i < 200 && count() < want; ++i) {
      was.Pump(25);
      now.Pump(25);
    }
    return count();
  };
  // Each survey's results shown, so that the station takes the next one.
  auto survey = [&](test::VTermSession& s, const std::string& surname) {
    ASSERT_NO_FATAL_FAILURE(TakeSurvey(s, surname));
    ASSERT_NO_FATAL_FAILURE(ShowResults(s));
  };
  ASSERT_NO_FATAL_FAILURE(survey(was, "Old-one")) << "earlier version";
  ASSERT_EQ(onServer(1), 1);
  ASSERT_NO_FATAL_FAILURE(survey(now, "New-one")) << "this version";
  ASSERT_EQ(onServer(2), 2);
  // The server now has this version's column.
  ASSERT_NO_FATAL_FAILURE(survey(was, "Old-two")) << "earlier version";
  ASSERT_NO_FATAL_FAILURE(survey(now, "New-two")) << "this version";
  ASSERT_EQ(onServer(4), 4);
  for (test::VTermSession* s : {&was, &now}) {
    ASSERT_NO_FATAL_FAILURE(ShowResults(*s));
    s->Settle();
    EXPECT_EQ(Trimmed(s->Row(24)), "") << "nothing waits or was refused:\n" << s->ScreenText();
    s->Esc();
    EXPECT_EQ(s->Wait(), 0);
  }

  // This version's surveys, read back from its own zr7.db, arrived whole with microseconds.
  std::vector<Protocol> local;
  ASSERT_EQ(LoadProtocols(newDir / kProtocolDbName, local), DbFault::None);
  ASSERT_EQ(local.size(), 2u);
  for (const Protocol& p : local) {
    EXPECT_EQ(pgtest::ServerRow(a, p.Id), pgtest::ExpectedRow(p));
    EXPECT_GT(p.Items[1].Us % 1000 + p.Items[2].Us % 1000 + p.Items[3].Us % 1000, 0)
        << "times below the millisecond";
  }
  // The earlier version's: every survey of its zr7.db on the server, whole, in milliseconds.
  std::string ids;
  {
    const std::string cmd =
        "sqlite3 -batch '" + oldDir.path() + "zr7.db' 'SELECT survey_id FROM surveys'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) ids += buf;
    ASSERT_EQ(pclose(f), 0) << ids;
  }
  EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 2) << ids;
  for (size_t from = 0, to; (to = ids.find('\n', from)) != std::string::npos; from = to + 1) {
    const std::string id = ids.substr(from, to - from);
    pg::Result r = pgtest::Must(a,
                                "SELECT count(*), count(us), min(ms) FROM answers"
                                " WHERE survey_id = $1",
                                {id});
    EXPECT_EQ(r.Text(0, 0) + "|" + r.Text(0, 1), "57|0") << id;
  }
  EXPECT_EQ(pgtest::Count(a, "SELECT count(*) FROM answers WHERE us IS NOT NULL"), 2 * 57);
}
