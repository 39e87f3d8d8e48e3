// Where the station finds its central database, and libpq's own files doing the rest.
#include "store/pg_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "store/pg_sink.hpp"
#include "tests/pg/pg_cluster.hpp"

namespace {

class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~Env() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "zr7-pgconf.XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  void Write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((path / rel).parent_path());
    std::ofstream(path / rel) << text;
  }
};

}  // namespace

TEST(PgConfig, VariableThenFile) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;  // ZR7_PG
    std::optional<std::string> file;      // zr7/central.conf under XDG_CONFIG_HOME
    std::optional<std::string> conninfo;  // what the station uses, nothing when off
    bool from_file;
    bool error;
  };
  const Case cases[] = {
      {"variable", "service=lab", "host=elsewhere", "service=lab", false, false},
      {"empty variable switches it off", "", "host=elsewhere", std::nullopt, false, false},
      {"blank variable switches it off", "  ", "host=elsewhere", std::nullopt, false, false},
      {"file, first setting line", std::nullopt, "# central\n\n  host=db.invalid dbname=zr7 \r\n",
       "host=db.invalid dbname=zr7", true, false},
      {"file of comments only", std::nullopt, "# nothing yet\n", std::nullopt, false, false},
      {"neither", std::nullopt, std::nullopt, std::nullopt, false, false},
      {"URI", "postgresql://db.invalid/zr7?sslmode=verify-full", std::nullopt,
       "postgresql://db.invalid/zr7?sslmode=verify-full", false, false},
      {"unreadable string", "host='db.invalid password=Sekret9", std::nullopt, std::nullopt, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    if (c.file) home.Write("zr7/central.conf", *c.file);
    Env xdg("XDG_CONFIG_HOME", home.path.string());
    Env var("ZR7_PG", c.variable);
    pg::ConfigResult r = pg::LoadCentralConfig();
    EXPECT_EQ(r.Config.has_value(), c.conninfo.has_value());
    if (r.Config && c.conninfo) {
      EXPECT_EQ(r.Config->ConnInfo, *c.conninfo);
      EXPECT_EQ(r.Config->Source,
                c.from_file ? (home.path / "zr7/central.conf").string() : "ZR7_PG");
    }
    EXPECT_EQ(!r.Error.empty(), c.error) << r.Error;
    EXPECT_EQ(r.Error.find("Sekret9"), std::string::npos) << r.Error;
  }
}

// A service name and a password file are all the station needs to be told.
TEST(PgConfig, ServiceFileAndPasswordFile) {
  pgtest::Cluster cl;
  TempDir files;
  std::string service = "[lab]\n" + cl.ConnInfo("zr7pw") + "\n";
  for (char& ch : service)
    if (ch == ' ') ch = '\n';
  files.Write("services", service);
  Env services("PGSERVICEFILE", (files.path / "services").string());
  Env passwords("PGPASSFILE", cl.PgPass());
  Env var("ZR7_PG", "service=lab");
  pg::ConfigResult r = pg::LoadCentralConfig();
  ASSERT_TRUE(r.Config) << r.Error;
  pg::PgSink sink(r.Config->ConnInfo, "s");
  SinkResult s = sink.Store(pgtest::Sample(2, 2));
  ASSERT_TRUE(s.Ok()) << s.Reason << " / " << sink.Detail();
  EXPECT_NE(s.File.find("zr7"), std::string::npos) << s.File;
  pg::Conn a = cl.Admin();
  EXPECT_EQ(pgtest::ServerRow(a, pgtest::Sample(2, 2).Id),
            pgtest::ExpectedRow(pgtest::Sample(2, 2)));
}
