// zr7.db as the outbox of the central server: sent once, marked only after the server
// committed, re-sent after any interruption, and never on the screen's path.
#include "store/pg_outbox.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/cp866.hpp"
#include "store/pg_sender.hpp"
#include "store/protocol_db.hpp"
#include "tests/pg/pg_cluster.hpp"
#include "tests/support/station.hpp"

using pgtest::Count;
using namespace std::chrono_literals;

namespace {

struct Folder {
  std::string dir;  // with the trailing slash, as the station takes an output folder
  Folder() {
    std::string t = (std::filesystem::temp_directory_path() / "zr7-outbox.XXXXXX").string();
    dir = std::string(mkdtemp(t.data())) + "/";
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  std::string Db() const { return dir + kProtocolDbName; }
};

std::vector<Protocol> StoreLocally(const Folder& f, int station, int first, int count) {
  ProtocolDb db(f.dir);
  std::vector<Protocol> out;
  for (int n = first; n < first + count; ++n) {
    out.push_back(pgtest::Sample(station, n));
    EXPECT_TRUE(db.Store(out.back()).Ok());
  }
  return out;
}

// How many surveys of zr7.db carry a sent mark, read with its own reader.
long long MarkedSent(const Folder& f) {
  sql::Db db;
  sql::Stmt q;
  if (!db.Open(f.Db(), SQLITE_OPEN_READONLY).Ok() ||
      !db.Prepare("SELECT count(*) FROM surveys WHERE sent_utc IS NOT NULL", q).Ok() ||
      q.Step() != SQLITE_ROW)
    return -1;
  return q.Int(0);
}

// Every protocol of zr7.db is on the server once, equal to what zr7.db holds.
void ExpectServerHoldsLocal(pgtest::Cluster& cl, const Folder& f, size_t expected) {
  std::vector<Protocol> local;
  ASSERT_EQ(LoadProtocols(f.Db(), local), DbFault::None);
  ASSERT_EQ(local.size(), expected);
  pg::Conn a = cl.Admin();
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys"), static_cast<long long>(expected));
  EXPECT_EQ(Count(a, "SELECT count(*) FROM answers"),
            static_cast<long long>(expected) * kProtocolItems);
  int bad = 0;
  for (const Protocol& p : local)
    if (pgtest::ServerRow(a, p.Id) != pgtest::ExpectedRow(p) && bad++ < 2)
      ADD_FAILURE() << pgtest::ServerRow(a, p.Id) << "\n" << pgtest::ExpectedRow(p);
  EXPECT_EQ(bad, 0);
}

}  // namespace

TEST(PgOutbox, SendsWhatWaitsOnceAndMarksIt) {
  pgtest::Cluster cl;
  Folder f;
  pg::Outbox box(f.Db());
  pg::PgSink sink(cl.ConnInfo(), "s");
  EXPECT_EQ(box.SendUnsent(sink).Sent, 0) << "no zr7.db yet: nothing waits";
  EXPECT_FALSE(std::filesystem::exists(f.Db())) << "the outbox must not create zr7.db";

  StoreLocally(f, 1, 0, 5);
  EXPECT_EQ(box.Waiting(), 5);
  pg::OutboxRound r = box.SendUnsent(sink);
  EXPECT_EQ(r.Sent, 5) << r.Last.Reason << " / " << r.Detail;
  EXPECT_EQ(r.Waiting, 0);
  EXPECT_EQ(MarkedSent(f), 5);
  EXPECT_EQ(box.SendUnsent(sink).Sent, 0);
  ExpectServerHoldsLocal(cl, f, 5);
}

// An abandoned survey stays on the station; a finished one reaches the server under the name
// of the station that took it, whichever station of the folder sends it.
TEST(PgOutbox, AbandonedSurveysStayLocalAndEachSurveyKeepsItsStationName) {
  pgtest::Cluster cl;
  Folder f;
  ProtocolDb db(f.dir);
  Protocol done = pgtest::Sample(1, 0), gone = pgtest::Sample(1, 1), old = pgtest::Sample(1, 2);
  done.Station = "room3/pts/2";
  gone.Station = "room3/pts/2";
  gone.AbandonedAt = 7;
  for (int n = 7; n <= kProtocolItems; ++n) gone.Items[n] = {};
  old.Station.clear();  // a protocol without a name is stored, and sent, under its host
  for (const Protocol& p : {done, gone, old}) ASSERT_TRUE(db.Store(p).Ok());
  pg::Outbox box(f.Db());
  EXPECT_EQ(box.Waiting(), 2) << "the abandoned survey is not waiting for the server";
  pg::PgSink sink(cl.ConnInfo(), "the-sender");
  pg::OutboxRound r = box.SendUnsent(sink);
  EXPECT_EQ(r.Sent, 2) << r.Last.Reason << " / " << r.Detail;
  EXPECT_EQ(box.SendUnsent(sink).Sent, 0);
  pg::Conn a = cl.Admin();
  pg::Result rows = a.Exec("SELECT survey_id, station FROM surveys ORDER BY started_utc");
  ASSERT_TRUE(rows.Ok());
  ASSERT_EQ(rows.Rows(), 2);
  EXPECT_EQ(rows.Text(0, 0), done.Id);
  EXPECT_EQ(rows.Text(0, 1), "room3/pts/2");
  EXPECT_EQ(rows.Text(1, 0), old.Id);
  EXPECT_EQ(rows.Text(1, 1), old.Host);
  const std::string ask = "SELECT count(*) FROM surveys WHERE survey_id = '" + gone.Id + "'";
  EXPECT_EQ(Count(a, ask.c_str()), 0);
}

// SIGKILL after the server's commit and before zr7.db is marked: the next round sends that
// survey again, and the server still holds it once.
TEST(PgOutbox, StationKilledBetweenCommitAndMark) {
  pgtest::Cluster cl;
  Folder f;
  StoreLocally(f, 2, 0, 5);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pg::Outbox box(f.Db());
    int commits = 0;
    box.AfterCommit = [&](const std::string&) {
      if (++commits == 3) raise(SIGKILL);
    };
    pg::PgSink sink(cl.ConnInfo(), "s");
    box.SendUnsent(sink);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  pg::Conn a = cl.Admin();
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys"), 3);
  EXPECT_EQ(MarkedSent(f), 2);

  pg::Outbox box(f.Db());
  pg::PgSink sink(cl.ConnInfo(), "s");
  pg::OutboxRound r = box.SendUnsent(sink);
  EXPECT_EQ(r.Sent, 3) << "the unmarked survey goes again";
  EXPECT_EQ(MarkedSent(f), 5);
  ExpectServerHoldsLocal(cl, f, 5);
}

// Rows the server refuses for what they hold (bytes that are not UTF-8, a birth year it cannot
// take) are set aside with its words; the rows behind them go on, and no round sends them
// again. A NUL, which would cut the server's text, arrives as a visible mark.
TEST(PgOutbox, ARefusedRowIsSetAsideAndTheRestGoOn) {
  pgtest::Cluster cl;
  Folder f;
  ProtocolDb db(f.dir);
  struct Case {
    std::string Name;
    void (*Spoil)(Protocol&);
    bool Refused;
  } cases[] = {
      {"not UTF-8", [](Protocol& p) { p.Surname = "\xff\xfe"; }, true},
      {"year out of range", [](Protocol&) {}, true},  // spoilt in zr7.db below
      {"a NUL", [](Protocol& p) { p.Surname = std::string("До\0После", 15); }, false},
      {"good", [](Protocol&) {}, false},
      {"an answer's time lost", [](Protocol&) {}, true},  // spoilt below: never sent half
  };
  std::vector<Protocol> stored;
  for (int n = 0; n < 5; ++n) {
    Protocol p = pgtest::Sample(1, n);  // the oldest first: each spoilt row is in front
    cases[n].Spoil(p);
    ASSERT_TRUE(db.Store(p).Ok()) << cases[n].Name;
    stored.push_back(p);
  }
  // A year the server's integer cannot hold, written past the station's own checks.
  sql::Db raw;
  ASSERT_TRUE(raw.Open(f.Db(), SQLITE_OPEN_READWRITE).Ok());
  ASSERT_TRUE(raw.Exec(("UPDATE surveys SET birth_year = 99999999999 WHERE survey_id = '" +
                        stored[1].Id + "'")
                           .c_str())
                  .Ok());
  ASSERT_TRUE(raw.Exec(("UPDATE answers SET u5 = NULL WHERE survey_key = (SELECT survey_key "
                        "FROM surveys WHERE survey_id = '" +
                        stored[4].Id + "')")
                           .c_str())
                  .Ok());
  raw.Close();

  pg::Outbox box(f.Db());
  pg::PgSink sink(cl.ConnInfo(), "s");
  pg::OutboxRound r = box.SendUnsent(sink);
  EXPECT_EQ(r.Sent, 2) << r.Detail;
  EXPECT_EQ(r.SetAside, 3);
  EXPECT_EQ(r.Waiting, 0);
  std::vector<pg::Outbox::Refusal> refused = box.Refused();
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_NE(refused[2].Reason.find("56 of 57 answers readable"), std::string::npos)
      << refused[2].Reason;
  pg::Conn a = cl.Admin();
  for (std::size_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(cases[n].Name);
    bool there =
        Count(a,
              ("SELECT count(*) FROM surveys WHERE survey_id = '" + stored[n].Id + "'").c_str()) ==
        1;
    EXPECT_EQ(there, !cases[n].Refused);
    bool setAside = false;
    for (const auto& x : refused) setAside |= x.Id == stored[n].Id && !x.Reason.empty();
    EXPECT_EQ(setAside, cases[n].Refused);
  }
  EXPECT_EQ(Count(a, ("SELECT count(*) FROM surveys WHERE surname = 'До\u2400После' AND "
                      "survey_id = '" +
                      stored[2].Id + "'")
                         .c_str()),
            1);
  r = box.SendUnsent(sink);
  EXPECT_EQ(r.Sent + r.SetAside, 0) << "a refused row is not sent again";
  EXPECT_EQ(pg::WaitingLine({0, false, "", "", 3}), "Отклонено сервером: 3");
  int status = 0;
  std::string out =
      test::RunCommand(std::string(ZR7_BINARY_DIR) + "/zr7 --check '" + f.dir + "' 2>&1", status);
  // The server refused the first; the station itself kept back the two it could not read.
  for (int n : {0, 1, 4}) {
    std::size_t at = out.find("note: survey " + stored[n].Id + " ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_EQ(line.find("refused by the central server") != std::string::npos, n == 0) << line;
    EXPECT_EQ(line.find("was not sent to the central server") != std::string::npos, n != 0) << line;
  }
  for (const auto& x : refused) EXPECT_EQ(x.Local, x.Id != stored[0].Id) << x.Reason;
}

TEST(PgSender, WaitingLine) {
  struct Case {
    pg::SenderStatus status;
    std::string line;
  };
  const std::string newer = "схема сервера новее: 12, у станции 1";
  const Case cases[] = {
      {{0, true, "сервер недоступен", ""}, ""},
      {{3, false, "", ""}, ""},  // sending as usual
      {{3, true, "сервер недоступен", ""}, "Не отправлено на сервер: 3 (сервер недоступен)"},
      {{12345, true, newer, ""}, "Не отправлено на сервер: 12345 (" + newer + ")"},
  };
  for (const Case& c : cases) {
    const std::string line = pg::WaitingLine(c.status);
    EXPECT_EQ(line, c.line);
    // The menu's bottom row holds 79 characters.
    EXPECT_LE(cp866::FromUtf8(line).size(), 79u) << line;
  }
}

TEST(PgSender, ServerDownThenBackAfterTheNextSurvey) {
  pgtest::Cluster cl;
  Folder f;
  cl.Stop();
  pg::CentralSender sender(f.Db(), cl.ConnInfo(), "s", {1s, 60s});
  ProtocolDb local(f.dir);
  for (int n = 0; n < 3; ++n) {
    Protocol p = pgtest::Sample(3, n);
    ASSERT_TRUE(local.Store(p).Ok());
    EXPECT_TRUE(sender.Store(p).Ok());
  }
  ASSERT_TRUE(sender.WaitIdle(20s));
  pg::SenderStatus st = sender.Status();
  EXPECT_EQ(st.Waiting, 3);
  EXPECT_TRUE(st.Trouble);
  EXPECT_EQ(sender.OperatorLine(), "Не отправлено на сервер: 3 (сервер недоступен)");
  EXPECT_EQ(MarkedSent(f), 0);

  cl.Start();
  Protocol p = pgtest::Sample(3, 3);
  ASSERT_TRUE(local.Store(p).Ok());
  sender.Store(p);
  ASSERT_TRUE(sender.WaitIdle(20s));
  EXPECT_EQ(sender.Status().Waiting, 0) << sender.Status().Detail;
  EXPECT_EQ(sender.OperatorLine(), "");
  EXPECT_EQ(MarkedSent(f), 4);
  ExpectServerHoldsLocal(cl, f, 4);
}

// A server that refuses: the operator's line says why, zr7.db keeps every survey unsent, and
// the server holds nothing of them.
TEST(PgSender, RefusingServerKeepsEverythingLocal) {
  pgtest::Cluster cl;
  struct Case {
    const char* name;
    std::string user, extra;
    const char* adminSql;  // run on the case's database, %s for its name
    std::string line;
  };
  const Case cases[] = {
      {"wrong password", "zr7pw", " password=Bad0pass", nullptr,
       "Не отправлено на сервер: 2 (сервер отказал во входе)"},
      {"read-only", "zr7", "", "ALTER DATABASE %s SET default_transaction_read_only = on",
       "Не отправлено на сервер: 2 (сервер только для чтения)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = cl.NewDatabase();
    if (c.adminSql) {
      pg::Conn a = cl.Admin(db);
      char sql[200];
      std::snprintf(sql, sizeof sql, c.adminSql, db.c_str());
      pgtest::Must(a, sql);
    }
    Folder f;
    StoreLocally(f, 9, 0, 2);
    pg::CentralSender sender(f.Db(), cl.ConnInfo(c.user, db) + c.extra, "s");
    ASSERT_TRUE(sender.WaitIdle(20s));
    EXPECT_EQ(sender.OperatorLine(), c.line) << sender.Status().Detail;
    EXPECT_EQ(MarkedSent(f), 0);
    std::vector<Protocol> local;
    EXPECT_EQ(LoadProtocols(f.Db(), local), DbFault::None);
    EXPECT_EQ(local.size(), 2u);
    pg::Conn a = cl.Admin(db);
    EXPECT_EQ(Count(a, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), 0);
  }
}

// The station hands the survey over and goes on while the server cannot take it yet.
TEST(PgSender, StoreReturnsWhileTheServerIsBlocked) {
  pgtest::Cluster cl;
  Folder f;
  pg::CentralSender sender(f.Db(), cl.ConnInfo(), "s");
  Protocol first = pgtest::Sample(8, 0), second = pgtest::Sample(8, 1);
  sender.Store(first);
  ASSERT_TRUE(sender.WaitIdle(20s));
  pg::Conn a = cl.Admin();
  pgtest::Must(a, "BEGIN");
  pgtest::Must(a, "LOCK TABLE surveys IN ACCESS EXCLUSIVE MODE");
  EXPECT_TRUE(sender.Store(second).Ok());
  // Store has returned while the lock holds any send back.
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys"), 1);
  pgtest::Must(a, "COMMIT");
  ASSERT_TRUE(sender.WaitIdle(20s));
  EXPECT_EQ(sender.Status().Waiting, 0) << sender.Status().Detail;
  EXPECT_EQ(pgtest::ServerRow(a, second.Id), pgtest::ExpectedRow(second));
}

// Surveys left unsent by an earlier run are on the operator's line from the first menu on,
// while the start-up round is still held up, and the line is empty once they are delivered.
TEST(PgSender, WhatWaitedIsOnTheLineFromTheStartUntilDelivered) {
  pgtest::Cluster cl;
  Folder f;
  StoreLocally(f, 6, 0, 2);
  pg::PgSink sink(cl.ConnInfo(), "other");
  ASSERT_TRUE(sink.Store(pgtest::Sample(7, 0)).Ok()) << sink.Detail();  // the server's tables
  pg::Conn a = cl.Admin();
  pgtest::Must(a, "BEGIN");
  pgtest::Must(a, "LOCK TABLE surveys IN ACCESS EXCLUSIVE MODE");
  pg::CentralSender sender(f.Db(), cl.ConnInfo(), "s", {20s, 60s});
  EXPECT_EQ(sender.OperatorLine(), "Не отправлено на сервер: 2");
  pgtest::Must(a, "COMMIT");
  ASSERT_TRUE(sender.WaitIdle(30s));
  EXPECT_EQ(sender.OperatorLine(), "") << sender.Status().Detail;
  EXPECT_EQ(MarkedSent(f), 2);
}

TEST(PgSender, StartUpSendsWhatWaitedAndRetriesOnItsOwn) {
  pgtest::Cluster cl;
  Folder f;
  StoreLocally(f, 4, 0, 2);
  {
    pg::CentralSender sender(f.Db(), cl.ConnInfo(), "s");
    ASSERT_TRUE(sender.WaitIdle(20s));
    EXPECT_EQ(sender.Status().Waiting, 0);
  }
  ExpectServerHoldsLocal(cl, f, 2);

  // With the server away at start-up, the retry brings it in without another survey.
  StoreLocally(f, 4, 2, 1);
  cl.Stop();
  pg::CentralSender sender(f.Db(), cl.ConnInfo(), "s", {1s, 1s});
  ASSERT_TRUE(sender.WaitIdle(20s));
  EXPECT_EQ(sender.Status().Waiting, 1);
  cl.Start();
  // The retry a second on: a generous bound, for a loaded machine.
  for (int i = 0; i < 300 && MarkedSent(f) < 3; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(MarkedSent(f), 3);
  ExpectServerHoldsLocal(cl, f, 3);
}

// A survey zr7.db did not take (here: no zr7.db can be made) still reaches the server from
// memory, and counts as waiting while the server is away.
TEST(PgSender, SurveyMissingLocallyIsSentFromMemory) {
  pgtest::Cluster cl;
  Folder f;
  const std::string nowhere = f.dir + "missing/" + kProtocolDbName;
  cl.Stop();
  pg::CentralSender sender(nowhere, cl.ConnInfo(), "s", {1s, 60s});
  Protocol p = pgtest::Sample(5, 1);
  sender.Store(p);
  ASSERT_TRUE(sender.WaitIdle(20s));
  EXPECT_EQ(sender.Status().Waiting, 1);
  cl.Start();
  sender.Kick();
  ASSERT_TRUE(sender.WaitIdle(20s));
  EXPECT_EQ(sender.Status().Waiting, 0) << sender.Status().Detail;
  pg::Conn a = cl.Admin();
  EXPECT_EQ(pgtest::ServerRow(a, p.Id), pgtest::ExpectedRow(p));
}

// Eight stations share one output folder and one server; each sends what waits in the shared
// zr7.db, so the same survey often goes twice at once.
TEST(PgSender, EightStationsShareAFolderAndAServer) {
  pgtest::Cluster cl;
  Folder f;
  constexpr int kStations = 8, kSurveys = 100;
  const int failed = pgtest::ForkStations(kStations, [&](int s) {
    ProtocolDb local(f.dir);
    pg::CentralSender sender(f.Db(), cl.ConnInfo(), "station-" + std::to_string(s));
    int bad = 0;
    for (int n = 0; n < kSurveys; ++n) {
      Protocol p = pgtest::Sample(s, n);
      bad += !local.Store(p).Ok();
      sender.Store(p);
    }
    return bad + !sender.WaitIdle(60s);
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(MarkedSent(f), kStations * kSurveys);
  ExpectServerHoldsLocal(cl, f, kStations * kSurveys);
}
