// The central database sink against a real server: what arrives, what is refused and why,
// and that a failure leaves nothing half-written.
#include "store/pg_sink.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>

#include "store/pg_schema.hpp"
#include "tests/pg/pg_cluster.hpp"

using pgtest::Count;
using pgtest::Must;
using Outcome = SinkResult::Outcome;

TEST(PgSink, StoresEveryColumnOnceHoweverOftenSent) {
  pgtest::Cluster cl;
  pg::PgSink sink(cl.ConnInfo(), "пункт-1");
  Protocol p = pgtest::Sample(3, 4);  // neither shown nor printed
  ASSERT_FALSE(p.Shown || p.Printed);
  SinkResult r = sink.Store(p);
  ASSERT_TRUE(r.Ok()) << r.Reason << " / " << sink.Detail();

  pg::Conn a = cl.Admin();
  EXPECT_EQ(pgtest::ServerRow(a, p.Id), pgtest::ExpectedRow(p));
  pg::Result who = Must(a,
                        "SELECT station, now() - received_utc < interval '1 minute',"
                        " (SELECT max(version) FROM zr7_schema) FROM surveys");
  ASSERT_EQ(who.Rows(), 1);
  EXPECT_EQ(who.Text(0, 0), "пункт-1");
  EXPECT_EQ(who.Text(0, 1), "t");
  EXPECT_EQ(who.Int(0, 2), pg::kSchemaVersion);

  // Sent again, by this sink and by another station's: still one survey, 57 answers.
  ASSERT_TRUE(sink.Store(p).Ok());
  pg::PgSink other(cl.ConnInfo(), "пункт-2");
  ASSERT_TRUE(other.Store(p).Ok());
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys"), 1);
  EXPECT_EQ(Count(a, "SELECT count(*) FROM answers"), kProtocolItems);

  // Marks set after the first send arrive with a later one, and never go back.
  p.Printed = true;
  ASSERT_TRUE(sink.Update(p).Ok());
  EXPECT_EQ(pgtest::ServerRow(a, p.Id), pgtest::ExpectedRow(p));
  Protocol stale = p;
  stale.Printed = false;
  ASSERT_TRUE(other.Store(stale).Ok());
  EXPECT_EQ(pgtest::ServerRow(a, p.Id), pgtest::ExpectedRow(p));
}

TEST(PgSink, CommitsNothingWhenTheBackendDiesBeforeCommit) {
  pgtest::Cluster cl;
  pg::Conn a = cl.Admin();
  pg::PgSink sink(cl.ConnInfo(), "s");
  int kills = 0;
  sink.BeforeCommit = [&](int pid) {
    if (kills++ == 0) Must(a, "SELECT pg_terminate_backend($1)", {std::to_string(pid)});
  };
  Protocol p = pgtest::Sample(1, 1);
  SinkResult r = sink.Store(p);
  EXPECT_EQ(r.What, Outcome::Failed) << r.Reason;
  EXPECT_FALSE(r.Reason.empty());
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys"), 0);
  EXPECT_EQ(Count(a, "SELECT count(*) FROM answers"), 0);

  // The next send takes a fresh connection.
  r = sink.Store(p);
  ASSERT_TRUE(r.Ok()) << r.Reason << " / " << sink.Detail();
  EXPECT_EQ(pgtest::ServerRow(a, p.Id), pgtest::ExpectedRow(p));
  EXPECT_EQ(kills, 2);
}

TEST(PgSink, ServerStoppedAndStartedAgain) {
  pgtest::Cluster cl;
  pg::PgSink sink(cl.ConnInfo(), "s");
  Protocol p1 = pgtest::Sample(1, 1), p2 = pgtest::Sample(1, 2);
  ASSERT_TRUE(sink.Store(p1).Ok());

  cl.Stop();
  auto t0 = std::chrono::steady_clock::now();
  SinkResult r = sink.Store(p2);
  EXPECT_EQ(r.What, Outcome::Failed);
  EXPECT_EQ(r.Reason, "сервер недоступен");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  cl.Start();
  // The kept connection died with the server; the sink must not need a second call for it.
  r = sink.Store(p2);
  ASSERT_TRUE(r.Ok()) << r.Reason << " / " << sink.Detail();
  ASSERT_TRUE(sink.Store(p1).Ok());
  pg::Conn a = cl.Admin();
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys"), 2);
  EXPECT_EQ(pgtest::ServerRow(a, p2.Id), pgtest::ExpectedRow(p2));
}

// A server that will not take the protocol: one clear line, and nothing of it on the server.
TEST(PgSink, RefusalsSayWhyAndWriteNothing) {
  pgtest::Cluster cl;
  const std::string wrong = "Xq7wrongpass";
  struct Case {
    const char* name;
    std::string user;       // the station's login
    std::string extra;      // more of its connection string
    bool seeded;            // the tables exist, with one survey from an earlier send
    const char* owner_sql;  // then run by the owner of the tables
    bool read_only;
    Outcome what;
    std::string reason;
  };
  const Case cases[] = {
      {"wrong password", "zr7pw", " password=" + wrong, false, nullptr, false, Outcome::Refused,
       "сервер отказал во входе"},
      {"no password to give", "zr7pw", " passfile=" + cl.Dir() + "/no-such-file", false, nullptr,
       false, Outcome::Refused, "сервер отказал во входе"},
      {"unknown role", "nobody", "", false, nullptr, false, Outcome::Refused,
       "сервер отказал во входе"},
      {"unknown host", "zr7", " host=nohost.invalid connect_timeout=3", false, nullptr, false,
       Outcome::Failed, "сервер недоступен"},
      {"read-only server, no tables yet", "zr7", "", false, nullptr, true, Outcome::Refused,
       "сервер только для чтения"},
      {"read-only server with tables", "zr7", "", true, nullptr, true, Outcome::Refused,
       "сервер только для чтения"},
      {"schema newer than the station", "zr7", "", true,
       "UPDATE zr7_schema SET version = version + 1", false, Outcome::Refused,
       "схема сервера новее: " + std::to_string(pg::kSchemaVersion + 1) + ", у станции " +
           std::to_string(pg::kSchemaVersion)},
      {"schema older than the station", "zr7", "", true, "UPDATE zr7_schema SET version = 0", false,
       Outcome::Refused,
       "схема сервера старее: 0, у станции " + std::to_string(pg::kSchemaVersion)},
      {"no right to create the tables", "zr7ro", "", false, nullptr, false, Outcome::Refused,
       "нет прав на таблицы сервера"},
      {"no right to write the tables", "zr7ro", "", true,
       "GRANT SELECT ON ALL TABLES IN SCHEMA public TO zr7ro", false, Outcome::Refused,
       "нет прав на таблицы сервера"},
  };
  setenv("PGPASSFILE", cl.PgPass().c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = cl.NewDatabase();
    pg::Conn admin = cl.Admin(db);
    if (c.seeded) {
      pg::PgSink first(cl.ConnInfo("zr7", db), "s");
      ASSERT_TRUE(first.Store(pgtest::Sample(9, 9)).Ok());
    }
    if (c.owner_sql) {
      pg::Conn owner = pg::Conn::Open(cl.ConnInfo("zr7", db), std::chrono::seconds(5));
      Must(owner, c.owner_sql);
    }
    if (c.read_only)
      Must(admin, ("ALTER DATABASE " + db + " SET default_transaction_read_only = on").c_str());

    pg::PgSink sink(cl.ConnInfo(c.user, db) + c.extra, "s");
    SinkResult r = sink.Store(pgtest::Sample(1, 1));
    EXPECT_EQ(r.What, c.what) << r.Reason;
    EXPECT_EQ(r.Reason, c.reason) << sink.Detail();
    EXPECT_FALSE(sink.Detail().empty());
    EXPECT_EQ(sink.Detail().find('\n'), std::string::npos);
    for (const std::string& said : {r.Reason, r.File, sink.Detail()})
      EXPECT_EQ(said.find(wrong), std::string::npos) << said;

    if (c.seeded) {
      EXPECT_EQ(Count(admin, "SELECT count(*) FROM surveys"), 1);
      EXPECT_EQ(Count(admin, "SELECT count(*) FROM answers"), kProtocolItems);
    } else {
      EXPECT_EQ(Count(admin, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), 0)
          << "a refused send left tables behind";
    }
  }
  unsetenv("PGPASSFILE");
}

TEST(PgSink, PasswordComesFromThePasswordFile) {
  pgtest::Cluster cl;
  setenv("PGPASSFILE", cl.PgPass().c_str(), 1);
  pg::PgSink sink(cl.ConnInfo("zr7pw"), "s");
  SinkResult r = sink.Store(pgtest::Sample(1, 1));
  unsetenv("PGPASSFILE");
  EXPECT_TRUE(r.Ok()) << r.Reason << " / " << sink.Detail();
  pg::Conn a = cl.Admin();
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys WHERE station = 's'"), 1);
}

// A lock held on the server fails the send after the timeout instead of holding the sender.
TEST(PgSink, LockedTablesFailWithinTheTimeout) {
  pgtest::Cluster cl;
  pg::PgSink sink(cl.ConnInfo(), "s", std::chrono::seconds(1));
  ASSERT_TRUE(sink.Store(pgtest::Sample(1, 1)).Ok());
  pg::Conn a = cl.Admin();
  Must(a, "BEGIN");
  Must(a, "LOCK TABLE surveys IN ACCESS EXCLUSIVE MODE");
  auto t0 = std::chrono::steady_clock::now();
  SinkResult r = sink.Store(pgtest::Sample(1, 2));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.What, Outcome::Failed) << r.Reason << " / " << sink.Detail();
  EXPECT_LT(took, std::chrono::seconds(5));
  Must(a, "ROLLBACK");
  ASSERT_TRUE(sink.Store(pgtest::Sample(1, 2)).Ok()) << sink.Detail();
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys"), 2);
}

// Eight stations send 100 surveys each at the same time to a server that has no tables yet.
TEST(PgSink, EightStationsAtOnce) {
  pgtest::Cluster cl;
  constexpr int kStations = 8, kSurveys = 100;
  const int failed = pgtest::ForkStations(kStations, [&](int s) {
    pg::PgSink sink(cl.ConnInfo(), "station-" + std::to_string(s));
    int bad = 0;
    for (int n = 0; n < kSurveys; ++n) {
      SinkResult r = sink.Store(pgtest::Sample(s, n));
      if (!r.Ok() && bad++ == 0)
        std::fprintf(stderr, "station %d: %s: %s\n", s, r.Reason.c_str(), sink.Detail().c_str());
    }
    return bad;
  });
  EXPECT_EQ(failed, 0);
  pg::Conn a = cl.Admin();
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys"), kStations * kSurveys);
  EXPECT_EQ(Count(a, "SELECT count(DISTINCT survey_id) FROM surveys"), kStations * kSurveys);
  EXPECT_EQ(Count(a, "SELECT count(*) FROM answers"), kStations * kSurveys * kProtocolItems);
  int mismatched = 0;
  for (int s = 1; s <= kStations; ++s)
    for (int n = 0; n < kSurveys; ++n) {
      Protocol p = pgtest::Sample(s, n);
      if (pgtest::ServerRow(a, p.Id) != pgtest::ExpectedRow(p) && ++mismatched < 3)
        ADD_FAILURE() << pgtest::ServerRow(a, p.Id) << "\n" << pgtest::ExpectedRow(p);
    }
  EXPECT_EQ(mismatched, 0);
  EXPECT_EQ(Count(a, "SELECT count(DISTINCT station) FROM surveys"), kStations);
}

// The grants the README gives a station's role are enough, marks included.
TEST(PgSink, StationRoleWithTheDocumentedGrants) {
  pgtest::Cluster cl;
  pg::PgSink owner(cl.ConnInfo(), "s");
  ASSERT_TRUE(owner.Store(pgtest::Sample(7, 0)).Ok());
  pg::Conn a = cl.Admin();
  Must(a, "GRANT SELECT, INSERT ON zr7_schema, surveys, answers TO zr7ro");
  Must(a, "GRANT UPDATE (shown, printed) ON surveys TO zr7ro");
  pg::PgSink station(cl.ConnInfo("zr7ro"), "s");
  Protocol p = pgtest::Sample(7, 1);
  // A role that may only add rows still gets a survey without marks through, again and again.
  {
    Must(a, "CREATE ROLE zr7add LOGIN");
    Must(a, "GRANT SELECT, INSERT ON zr7_schema, surveys, answers TO zr7add");
    pg::PgSink adder(cl.ConnInfo("zr7add"), "s");
    Protocol q = pgtest::Sample(7, 2);
    ASSERT_FALSE(q.Shown || q.Printed);
    ASSERT_TRUE(adder.Store(q).Ok()) << adder.Detail();
    ASSERT_TRUE(adder.Store(q).Ok()) << adder.Detail();
  }
  ASSERT_FALSE(p.Shown);
  ASSERT_TRUE(station.Store(p).Ok()) << station.Detail();
  p.Shown = true;
  ASSERT_TRUE(station.Update(p).Ok()) << station.Detail();
  EXPECT_EQ(pgtest::ServerRow(a, p.Id), pgtest::ExpectedRow(p));
}

// A server whose tables stations before item sets made: the first station of this version
// brings it forward, the surveys it held read back as the texts of their time, and a station
// role without the right to change the tables is refused, not half served.
TEST(PgSink, AServerOfTheFirstLayoutTakesTheItemSetColumns) {
  pgtest::Cluster cl;
  pg::Conn a = cl.Admin();
  Protocol old = pgtest::Sample(1, 1);
  ASSERT_TRUE(pg::PgSink(cl.ConnInfo(), "s").Store(old).Ok());
  pg::Conn owner = pg::Conn::Open(cl.ConnInfo(), std::chrono::seconds(5));
  Must(owner, "ALTER TABLE surveys DROP COLUMN item_set, DROP COLUMN item_set_sha256");
  Must(owner, "UPDATE zr7_schema SET version = 1");
  Must(a, "CREATE ROLE zr7add LOGIN");
  Must(a, "GRANT SELECT, INSERT, UPDATE ON zr7_schema, surveys, answers TO zr7add");

  SinkResult refused = pg::PgSink(cl.ConnInfo("zr7add"), "s").Store(pgtest::Sample(1, 2));
  EXPECT_EQ(refused.What, Outcome::Refused) << refused.Reason;
  EXPECT_EQ(Count(a, "SELECT max(version) FROM zr7_schema"), 1);
  EXPECT_EQ(Count(a, "SELECT count(*) FROM surveys"), 1);

  Protocol now = pgtest::Sample(2, 3);
  pg::PgSink sink(cl.ConnInfo(), "s");
  ASSERT_TRUE(sink.Store(now).Ok()) << sink.Detail();
  EXPECT_EQ(Count(a, "SELECT max(version) FROM zr7_schema"), pg::kSchemaVersion);
  EXPECT_EQ(pgtest::ServerRow(a, now.Id), pgtest::ExpectedRow(now));
  old.ItemSetName = "zr7-ru-0";
  old.ItemSetSha256.clear();
  EXPECT_EQ(pgtest::ServerRow(a, old.Id), pgtest::ExpectedRow(old));
  // The role the tables' owner set up works again once they are brought forward.
  EXPECT_TRUE(pg::PgSink(cl.ConnInfo("zr7add"), "s").Store(pgtest::Sample(1, 2)).Ok());
}
